#ifndef WAITCURSOR_H
#define WAITCURSOR_H

#ifndef TESSAVO_LAYER_UI
#error "ui/waitcursor.h: only targets that link tessavo_ui include it"
#endif

#include <QApplication>

// Shows the wait cursor while a blocking camera call runs.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

#endif
