/*
 * Lists the libpq functions the record layer may call, and makes from that list a table with one
 * typed function pointer for each name. At compile time libpq-fe.h gives the types, constants and
 * prototypes; the calls themselves go through the table. A caller asks load() first and turns to
 * calls() once it has said yes, since every pointer starts out null. Where TESSAVO_LAYER_RECORD is
 * not defined the include stops the build, which keeps libpq's types out of code compiled without
 * it.
 */
#ifndef RECORD_LIBPQ_H
#define RECORD_LIBPQ_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/libpq.h: only the record layer includes it"
#endif

// The PostgreSQL client library, loaded the first time a database is named
// (dlopen): a command that keeps no record in one never maps it, nor the
// TLS, Kerberos and LDAP libraries it brings. pgrecord.cpp calls it through
// libpqcalls.h.
#include <libpq-fe.h>

#include <QString>

// Applies the macro it is given to each name with nothing between the entries, so that macro has
// to bring its own semicolon or comma. The table does not depend on their order. A name added here
// must be declared by libpq-fe.h, or its member does not compile, and needs a #define of its own
// in libpqcalls.h: without one, a plain call to it would name the library's symbol directly and
// have to be linked.
#define TESSAVO_LIBPQ_CALLS(X)                                                                                         \
    X(PQclear)                                                                                                         \
    X(PQconnectPoll)                                                                                                   \
    X(PQconnectStartParams)                                                                                            \
    X(PQconninfoFree)                                                                                                  \
    X(PQconninfoParse)                                                                                                 \
    X(PQconsumeInput)                                                                                                  \
    X(PQenterPipelineMode)                                                                                             \
    X(PQerrorMessage)                                                                                                  \
    X(PQexitPipelineMode)                                                                                              \
    X(PQfinish)                                                                                                        \
    X(PQflush)                                                                                                         \
    X(PQfreemem)                                                                                                       \
    X(PQgetResult)                                                                                                     \
    X(PQgetisnull)                                                                                                     \
    X(PQgetvalue)                                                                                                      \
    X(PQisBusy)                                                                                                        \
    X(PQnotifies)                                                                                                      \
    X(PQntuples)                                                                                                       \
    X(PQpipelineSync)                                                                                                  \
    X(PQresultErrorField)                                                                                              \
    X(PQresultErrorMessage)                                                                                            \
    X(PQresultStatus)                                                                                                  \
    X(PQsendPrepare)                                                                                                   \
    X(PQsendQueryParams)                                                                                               \
    X(PQsendQueryPrepared)                                                                                             \
    X(PQsetNoticeProcessor)                                                                                            \
    X(PQsetnonblocking)                                                                                                \
    X(PQsocket)                                                                                                        \
    X(PQstatus)

namespace record::libpq {

// decltype does not evaluate its operand, so taking a function's address there gives the exact
// type without a reference to the symbol: the struct adds no link dependency on libpq. The leading
// :: tells the library's function from the member of the same name.
struct Calls
{
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define TESSAVO_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    // The entry PQclear becomes decltype(&::PQclear) PQclear = nullptr; which is a member of type
    // void (*)(PGresult *). Calling through a pointer that is still null is undefined behaviour.
    TESSAVO_LIBPQ_CALLS(TESSAVO_LIBPQ_MEMBER)
#undef TESSAVO_LIBPQ_MEMBER
};

// Loads the library once; false and *error (what to install) where it
// cannot be.
bool load(QString *error);
// Its calls, once load() said yes.
const Calls &calls();

}

#endif
