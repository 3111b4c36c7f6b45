/*
 * Writes a bash completion script as one string, from the tables of commands and options. One
 * helper makes a case branch for each command, with the options it takes, and also collects the
 * command names; the other makes a branch for each option whose values can be offered, and
 * collects the options whose values cannot. Both results are then set into a fixed script. In that
 * script a branch for an option's value returns at once, so commands and options are offered only
 * when the word before the cursor is not an option that takes a value.
 */
#include "cli/completion.h"

#include "cli/commands.h"

#include <QStringList>

namespace cli {

namespace {

// "        write) options="--json --all ..." ;;", a line per command.
QString optionsOfEachCommand(QStringList *names)
{
    int commandCount = 0;
    const CommandRow *commands = commandRows(&commandCount);
    int optionCount = 0;
    const OptionRow *options = optionRows(&optionCount);
    QString perCommand;
    for (int c = 0; c < commandCount; ++c) {
        *names << QLatin1String(commands[c].name);
        // Stays empty for a command without options, such as digest, whose branch then sets
        // options="" and offers nothing.
        QStringList taken;
        for (int o = 0; o < optionCount; ++o) {
            if (takes(commands[c], options[o].option))
                taken << QStringLiteral("--") + QLatin1String(options[o].name);
        }
        // A word the command takes as itself ("record init"): offered
        // right after the command's name.
        const QString first =
            commands[c].argument ? QString::fromLatin1(commands[c].argument).section(' ', 0, 0) : QString();
        // Case tells a fixed word from a placeholder. "init URI" gives "init", which differs from
        // "INIT", so it becomes literal="init"; "TEXT" equals its own upper case and gives
        // nothing, as does a command with no argument. A fixed word in capitals would be taken for
        // a placeholder.
        const QString literal = first != first.toUpper() ? QStringLiteral(" literal=\"%1\";").arg(first) : QString();
        // The arguments go in with one arg() call, which replaces all the markers at once, so a
        // percent sign in an inserted text is not taken for a marker.
        perCommand += QStringLiteral("        %1) options=\"%2\";%3 ;;\n")
                          .arg(names->last(), taken.join(QLatin1Char(' ')), literal);
    }
    return perCommand;
}

// What each option's value completes to; *free gets those that take any.
QString valuesOfEachOption(QStringList *free)
{
    int optionCount = 0;
    const OptionRow *options = optionRows(&optionCount);
    QString values;
    for (int o = 0; o < optionCount; ++o) {
        // A flag has no valueName and is skipped: the word after it is completed as usual.
        const OptionRow &row = options[o];
        if (!row.valueName)
            continue;
        const QString option = QStringLiteral("--") + QLatin1String(row.name);
        // The script picks serials by column: the second tab-separated field of what history
        // prints, the third of what list prints. A change to the columns of either output has to
        // be made here too. --record is looked for both as two words and as one with "=", so that
        // history reads the same record as the line being typed. The quotes around $cur make the
        // prefix match literally, even if it holds a * or a [.
        if (qstrcmp(row.values, "@serials") == 0) {
            // history's from its record, with no search; the others' from a
            // search. A serial is a camera's or a record's word, never
            // expanded by the shell (compgen -W would run a "$(...)" in it).
            values += QStringLiteral(
                          "        %1)\n"
                          "            local serials serial record=() i\n"
                          "            if [[ $command == history ]]; then\n"
                          "                for ((i = 1; i < cword; i++)); do\n"
                          "                    [[ ${words[i]} == --record ]] && record=(--record \"${words[i + 1]}\")\n"
                          "                    [[ ${words[i]} == --record=* ]] && record=(\"${words[i]}\")\n"
                          "                done\n"
                          "                serials=$(\"${words[0]}\" history --latest --no-pager \"${record[@]}\" "
                          "2>/dev/null | cut -f2)\n"
                          "            else\n"
                          "                serials=$(\"${words[0]}\" list 2>/dev/null | cut -f3)\n"
                          "            fi\n"
                          "            COMPREPLY=()\n"
                          "            while IFS= read -r serial; do\n"
                          "                if [[ -n $serial && $serial == \"$cur\"* ]]; then\n"
                          "                    printf -v serial %q \"$serial\"\n"
                          "                    COMPREPLY+=(\"$serial\")\n"
                          "                fi\n"
                          "            done <<<\"$serials\"\n"
                          "            return\n"
                          "            ;;\n")
                          .arg(option);
        } else if (qstrcmp(row.values, "@files") == 0) {
            // _filedir comes from the bash-completion package, as does _init_completion in the
            // script's opening.
            values += QStringLiteral("        %1)\n"
                                     "            _filedir\n"
                                     "            return\n"
                                     "            ;;\n")
                          .arg(option);
        } else if (*row.values) {
            // These words come from the table in this program, so compgen -W may expand them:
            // --transport offers gige and usb3.
            values += QStringLiteral("        %1)\n"
                                     "            COMPREPLY=($(compgen -W \"%2\" -- \"$cur\"))\n"
                                     "            return\n"
                                     "            ;;\n")
                          .arg(option, QLatin1String(row.values));
        } else {
            *free << option;
        }
    }
    return values;
}

}

QString bashCompletion()
{
    // names and free are filled by the two helpers, so both calls must come before the joins that
    // read them.
    QStringList names;
    const QString perCommand = optionsOfEachCommand(&names);
    QStringList free;
    const QString values = valuesOfEachOption(&free);
    const QString all = names.join(QLatin1Char(' '));
    // The first %-marker gets the names parted by spaces, for compgen; the second gets them parted
    // by " | ", as a case pattern. The options in %4 form a pattern too, so there must be at least
    // one: bash does not accept an empty one. That branch returns with no offers, so that option
    // names are not offered where, say, an address is due. The command is the first known name
    // before the cursor, and its literal is offered only directly after it: "record " offers init.
    // -n = keeps "--record=FILE" one word, which the search for --record relies on.
    return QStringLiteral("# bash completion for tessavo-cli                              -*- shell-script -*-\n"
                          "# Made from the program's own table of commands. For --serial, the serials\n"
                          "# that \"tessavo-cli list\" finds (a search for cameras: about a second);\n"
                          "# history's, those its record holds (no search).\n"
                          "\n"
                          "_tessavo_cli()\n"
                          "{\n"
                          "    local cur prev words cword\n"
                          "    _init_completion -n = || return\n"
                          "\n"
                          "    local commands=\"%1\"\n"
                          "    local command=\"\" word\n"
                          "    for word in \"${words[@]:1:cword-1}\"; do\n"
                          "        case $word in\n"
                          "            %2)\n"
                          "                command=$word\n"
                          "                break\n"
                          "                ;;\n"
                          "        esac\n"
                          "    done\n"
                          "\n"
                          "    case $prev in\n"
                          "%3"
                          "        %4)\n"
                          "            return\n"
                          "            ;;\n"
                          "    esac\n"
                          "\n"
                          "    local options literal=\"\"\n"
                          "    case $command in\n"
                          "        \"\") options=\"-h --help --version\" ;;\n"
                          "%5"
                          "    esac\n"
                          "\n"
                          "    if [[ -z $command && $cur != -* ]]; then\n"
                          "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
                          "    elif [[ -n $literal && $prev == \"$command\" && $cur != -* ]]; then\n"
                          "        COMPREPLY=($(compgen -W \"$literal\" -- \"$cur\"))\n"
                          "    else\n"
                          "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                          "    fi\n"
                          "}\n"
                          "complete -F _tessavo_cli tessavo-cli tessavo-cli-simulated\n")
        .arg(all, names.join(QLatin1String(" | ")), values, free.join(QLatin1String(" | ")), perCommand);
}

}
