// Writes the bash completion at build time, from the tables the program
// itself reads.
#include "cli/completion.h"

#include <cstdio>

int main()
{
    std::fputs(cli::bashCompletion().toUtf8().constData(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
