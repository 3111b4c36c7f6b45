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
// out. Every line is checked before anything is touched.
namespace cli {

struct Manifest
{
    QStringList serials;              // in the file's order
    QHash<QString, QByteArray> block; // each serial's content
};

// The manifest in text (named for messages), or nullopt and *error naming the
// line: "manifest.csv, line 3: ...".
std::optional<Manifest> parseManifest(const QByteArray &text, const QString &name, QString *error);
std::optional<Manifest> readManifest(const QString &path, QString *error);

struct Options;

// What a run writes or compares: a content for each camera (--manifest) or
// one for all (--hex, --text). False and *refusal when either is refused.
bool readContent(const Options &options, std::optional<Manifest> *manifest, std::optional<QByteArray> *content,
                 QString *refusal);

}

#endif
