#ifndef ARAVISLOG_H
#define ARAVISLOG_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/aravislog.h: only the aravis camera library and tests include it"
#endif

#include <QLoggingCategory>
#include <QString>

#include <vector>

// What this library says: notices a user should see (a camera this user may
// not open, control of a camera lost), in tessavo.aravis.
Q_DECLARE_LOGGING_CATEGORY(lcAravis)
// aravis's and GLib's own lines where a call failed, whose outcome the caller
// reports anyway: hidden unless QT_LOGGING_RULES asks for
// "tessavo.aravis.detail.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcAravisDetail)

namespace araviscamera {

// Sends aravis's and GLib's log lines (domains Aravis, GLib, GLib-GObject,
// GLib-GIO) through this library instead of straight to standard error.
// Once per process; later calls do nothing.
void routeLibraryLog();

// While it lives, the lines aravis or GLib write on this thread concern the
// named camera; they are held back and, once the call's result is known, said
// with the camera's name when the call succeeded, or kept to the detail
// category when it failed (its failure is reported by its result).
class CallLog
{
public:
    explicit CallLog(QString camera);
    ~CallLog();
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;

    // The call's result: 0 or a failure code. Returns it.
    int done(int rc);

    // The innermost call of this thread, or null; and a line for it.
    static CallLog *current();
    // Makes call the innermost one of this thread, returning the one that
    // was: for a thread that runs several cameras' calls in turn.
    static CallLog *setCurrent(CallLog *call);
    void hold(const QString &line) { m_lines.push_back(line); }

private:
    QString m_camera;
    std::vector<QString> m_lines;
    CallLog *m_outer = nullptr;
    bool m_done = false;
};

}

#endif
