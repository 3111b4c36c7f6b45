#ifndef CLIMANPAGE_H
#define CLIMANPAGE_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/manpage.h: only targets that link tessavo_cli include it"
#endif

#include <QString>

namespace cli {

// The manual page of a text laid out as the help is: a heading in capitals
// at the start of a line is a section; in it, lines indented by four make
// paragraphs, a blank line between two; a paragraph whose next lines are
// indented further is an item (its first columns the term, the rest its
// text); lines indented further after a blank line are an example, shown as
// they are. SYNOPSIS is shown as it is. `more` (laid out the same) adds
// sections the help leaves out.
QString manPage(const QString &help, const QString &more, const QString &version, const QString &date);

}

#endif
