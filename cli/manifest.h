#ifndef CLIMANIFEST_H
#define CLIMANIFEST_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/manifest.h: only targets that link tessavo_cli include it"
#endif

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// One content per camera, from a file a line makes: a serial, a tab or a
// comma, then the camera's text (its digest is the content, as for --text)
// or "hex:" and the content's digits (as for --hex). A CSV text may be in
// double quotes ("" for one). Lines starting with # and blank lines are left
// out; lines end with LF or CRLF, and a byte order mark may begin the file.
// Every line is checked before anything is touched: anything the reader
// would take otherwise than it is written (a bare CR, a NUL, white space
// around an unquoted content) is refused with its line's number.
namespace cli {

// The longest line and the largest file a manifest may have: a line holds a
// serial and at most 508 bytes of content in hexadecimal.
constexpr int kMaxManifestLine = 4096;
constexpr qint64 kMaxManifestFile = 16 << 20;

struct Manifest
{
    QStringList serials;              // in the file's order
    QHash<QString, QByteArray> block; // each serial's content
};

// The manifest in text (named for messages), or nullopt and *error naming the
// line: "manifest.csv, line 3: ...".
std::optional<Manifest> parseManifest(const QByteArray &text, const QString &name, QString *error);
std::optional<Manifest> readManifest(const QString &path, QString *error);
// At most `most` bytes of the file; false and *error when it cannot be read
// or a stop was asked for while waiting for it (a FIFO nobody writes to).
bool readBounded(const QString &path, qint64 most, QByteArray *text, QString *error);

struct Options;

// What a run writes or compares: a content for each camera (--manifest) or
// one for all (--hex, --text). False and *refusal when either is refused.
bool readContent(const Options &options, std::optional<Manifest> *manifest, std::optional<QByteArray> *content,
                 QString *refusal);

}

#endif
