// Which record a place names, and the events of either kind.
#include "record/filerecord.h"
#include "record/record.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#ifdef TESSAVO_HAVE_LIBPQ
#include "record/pgrecord.h"
#endif

namespace record {

#ifndef TESSAVO_HAVE_LIBPQ
// What open() and initialise() answer with when a database is asked for in a build without libpq.
static const QString kNoDatabase =
    QStringLiteral("this build keeps no record in a database (it was built without libpq)");
#endif

#ifdef TESSAVO_HAVE_LIBPQ
qint64 callDeadlineMs()
{
    return Database::deadlineMs();
}

void setCallDeadlineMs(qint64 ms)
{
    Database::setDeadlineMs(ms);
}
#else
// With no database calls to limit, the default is constant and the setter drops its value, so
// callers need no #ifdef of their own.
qint64 callDeadlineMs()
{
    return 10000;
}

void setCallDeadlineMs(qint64) {}
#endif

// Case-sensitive, and the only test there is: open() takes whatever else it is given as a file's
// path.
bool isDatabase(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
}

namespace {

// A URI's parts, as far as the password goes: where its user information
// ends in the authority, and its query's parameters.
struct UriParts
{
    int scheme = 0;      // past "://"
    int userEnd = -1;    // the '@' that ends the user information, or -1
    int passwordAt = -1; // past the ':' of user:password, or -1
    int query = -1;      // past '?', or -1
};

UriParts partsOf(const QString &uri)
{
    UriParts p;
    p.scheme = uri.indexOf(QLatin1String("://"));
    p.scheme = p.scheme < 0 ? 0 : p.scheme + 3;
    int end = p.scheme;
    while (end < uri.size() && uri[end] != QLatin1Char('/') && uri[end] != QLatin1Char('?'))
        ++end;
    // The last '@' before the path or query, so that an '@' inside the password still belongs to
    // it, and one in a parameter is not taken for it.
    p.userEnd = uri.lastIndexOf(QLatin1Char('@'), end - 1);
    if (p.userEnd < p.scheme)
        p.userEnd = -1;
    if (p.userEnd >= 0) {
        // A first colon past the '@' is a port's, as in "u@h:5432", and means no password here.
        const int colon = uri.indexOf(QLatin1Char(':'), p.scheme);
        p.passwordAt = colon >= 0 && colon < p.userEnd ? colon + 1 : -1;
    }
    const int question = uri.indexOf(QLatin1Char('?'), end);
    p.query = question < 0 ? -1 : question + 1;
    return p;
}

bool isPasswordKey(const QString &parameter)
{
    // Keys are compared decoded, so that "p%61ssword" counts too.
    return QUrl::fromPercentEncoding(parameter.section(QLatin1Char('='), 0, 0).toUtf8()) == QLatin1String("password");
}

}

bool uriHasPassword(const QString &uri)
{
    const UriParts p = partsOf(uri);
    if (p.passwordAt >= 0)
        return true;
    if (p.query < 0)
        return false;
    const QStringList parameters = uri.mid(p.query).split(QLatin1Char('&'));
    return std::any_of(parameters.begin(), parameters.end(), [](const QString &parameter) {
        // "password=" with nothing after it carries none; a value with '=' in it is taken whole.
        return isPasswordKey(parameter) && !parameter.section(QLatin1Char('='), 1).isEmpty();
    });
}

QString shownUri(const QString &uri)
{
    const UriParts p = partsOf(uri);
    QString shown = uri;
    QString query;
    // The query goes first: it is rebuilt from the untouched URI, which would undo a masking done
    // before it, and the authority's offsets lie ahead of it and still hold.
    if (p.query >= 0) {
        QStringList parameters = uri.mid(p.query).split(QLatin1Char('&'));
        for (QString &parameter : parameters) {
            // The key stays as it was spelled, and even an empty value becomes ***.
            if (isPasswordKey(parameter))
                parameter = parameter.section(QLatin1Char('='), 0, 0) + QStringLiteral("=***");
        }
        query = parameters.join(QLatin1Char('&'));
        shown = uri.left(p.query) + query;
    }
    if (p.passwordAt >= 0)
        shown.replace(p.passwordAt, p.userEnd - p.passwordAt, QStringLiteral("***"));
    return shown;
}

std::unique_ptr<Record> open(const QString &where, const QString &station, QString *error, QString *warning)
{
    if (isDatabase(where)) {
#ifdef TESSAVO_HAVE_LIBPQ
        // Only a file can have a torn line to tell of, so *warning is left alone here.
        auto db = std::make_unique<PgRecord>();
        if (!db->open(where, station, error))
            return nullptr;
        return db;
#else
        *error = kNoDatabase;
        return nullptr;
#endif
    }
    auto file = std::make_unique<FileRecord>();
    if (!file->open(where, station, error, warning))
        return nullptr;
    return file;
}

bool initialise(const QString &uri, QString *said, QString *error)
{
#ifdef TESSAVO_HAVE_LIBPQ
    return initialiseDatabase(uri, said, error);
#else
    Q_UNUSED(uri)
    Q_UNUSED(said)
    *error = kNoDatabase;
    return false;
#endif
}

}
