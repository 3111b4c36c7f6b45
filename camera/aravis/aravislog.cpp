#include "camera/aravis/aravislog.h"

#include <glib.h>

#include <cstring>
#include <mutex>

// Last: every aravis, GLib and libusb call below goes to the library loaded.
#include "camera/aravis/araviscalls.h"

Q_LOGGING_CATEGORY(lcAravis, "tessavo.aravis")
Q_LOGGING_CATEGORY(lcAravisDetail, "tessavo.aravis.detail", QtInfoMsg)

namespace araviscamera {

namespace {

thread_local CallLog *t_call = nullptr;

QString lineOf(const gchar *domain, GLogLevelFlags level, const gchar *message)
{
    const char *kind = (level & G_LOG_LEVEL_CRITICAL)  ? "critical"
                       : (level & G_LOG_LEVEL_WARNING) ? "warning"
                                                       : "message";
    return QStringLiteral("%1 %2: %3")
        .arg(QString::fromUtf8(domain ? domain : "GLib"), QLatin1String(kind), QString::fromUtf8(message));
}

void route(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    const QString line = lineOf(domain, level, message);
    if (t_call) {
        t_call->hold(line);
        return;
    }
    // Outside our calls (a thread of aravis's own): said at once.
    if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        qCWarning(lcAravis).noquote() << line;
    else
        qCDebug(lcAravisDetail).noquote() << line;
}

// The structured messages (g_log_structured) go through a writer, not a
// handler: they come the same way.
GLogWriterOutput write(GLogLevelFlags level, const GLogField *fields, gsize count, gpointer)
{
    const gchar *domain = nullptr;
    const gchar *message = nullptr;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
            domain = static_cast<const gchar *>(fields[i].value);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
            message = static_cast<const gchar *>(fields[i].value);
    }
    if (level & G_LOG_LEVEL_ERROR)
        return g_log_writer_default(level, fields, count, nullptr);
    route(domain, level, message ? message : "", nullptr);
    return G_LOG_WRITER_HANDLED;
}

}

CallLog *CallLog::current()
{
    return t_call;
}

CallLog *CallLog::setCurrent(CallLog *call)
{
    CallLog *was = t_call;
    t_call = call;
    return was;
}

void routeLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels = GLogLevelFlags(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
        for (const char *domain : {"Aravis", "GLib", "GLib-GObject", "GLib-GIO"})
            g_log_set_handler(domain, levels, route, nullptr);
        // Any other domain of a library aravis brings along too: since GLib
        // 2.50 its default handler writes through the writer.
        g_log_set_writer_func(write, nullptr, nullptr);
    });
}

CallLog::CallLog(QString camera)
    : m_camera(std::move(camera))
    , m_outer(t_call)
{
    t_call = this;
}

CallLog::~CallLog()
{
    if (!m_done)
        done(0);
    t_call = m_outer;
}

int CallLog::done(int rc)
{
    m_done = true;
    for (const QString &line : m_lines) {
        if (rc == 0)
            qCWarning(lcAravis).noquote() << QStringLiteral("%1: %2").arg(m_camera, line);
        else
            qCDebug(lcAravisDetail).noquote() << QStringLiteral("%1: %2").arg(m_camera, line);
    }
    m_lines.clear();
    return rc;
}

}
