/*
 * Redirects the plain PQ names to the pointers in calls(), so that code after the include reads as
 * if it were linked to libpq. Each use asks calls() for the table, so load() must have succeeded
 * before. The table's header comes in ahead of the defines: after them, both the prototypes in
 * libpq-fe.h and the names in the list would be replaced too.
 */
#ifndef RECORD_LIBPQCALLS_H
#define RECORD_LIBPQCALLS_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/libpqcalls.h: only the record layer includes it"
#endif

// Each PQ call of the file that includes this goes to the library libpq.h
// loaded: include it after every header that declares or uses them.
#include "record/libpq.h"

// PQclear(r) becomes (::record::libpq::calls().PQclear)(r); the inner name stays, as a macro is
// not expanded again within its own expansion. A call written ::PQclear(r) would not compile after
// this.
#define PQclear              (::record::libpq::calls().PQclear)
#define PQconnectPoll        (::record::libpq::calls().PQconnectPoll)
#define PQconnectStartParams (::record::libpq::calls().PQconnectStartParams)
#define PQconninfoFree       (::record::libpq::calls().PQconninfoFree)
#define PQconninfoParse      (::record::libpq::calls().PQconninfoParse)
#define PQconsumeInput       (::record::libpq::calls().PQconsumeInput)
#define PQenterPipelineMode  (::record::libpq::calls().PQenterPipelineMode)
#define PQerrorMessage       (::record::libpq::calls().PQerrorMessage)
#define PQexitPipelineMode   (::record::libpq::calls().PQexitPipelineMode)
#define PQfinish             (::record::libpq::calls().PQfinish)
#define PQflush              (::record::libpq::calls().PQflush)
// Memory libpq allocated goes back through libpq, such as the error text of PQconninfoParse and
// each notice from PQnotifies.
#define PQfreemem            (::record::libpq::calls().PQfreemem)
#define PQgetResult          (::record::libpq::calls().PQgetResult)
#define PQgetisnull          (::record::libpq::calls().PQgetisnull)
#define PQgetvalue           (::record::libpq::calls().PQgetvalue)
#define PQisBusy             (::record::libpq::calls().PQisBusy)
#define PQnotifies           (::record::libpq::calls().PQnotifies)
#define PQntuples            (::record::libpq::calls().PQntuples)
#define PQpipelineSync       (::record::libpq::calls().PQpipelineSync)
#define PQresultErrorField   (::record::libpq::calls().PQresultErrorField)
#define PQresultErrorMessage (::record::libpq::calls().PQresultErrorMessage)
#define PQresultStatus       (::record::libpq::calls().PQresultStatus)
#define PQsendPrepare        (::record::libpq::calls().PQsendPrepare)
#define PQsendQueryParams    (::record::libpq::calls().PQsendQueryParams)
#define PQsendQueryPrepared  (::record::libpq::calls().PQsendQueryPrepared)
#define PQsetNoticeProcessor (::record::libpq::calls().PQsetNoticeProcessor)
#define PQsetnonblocking     (::record::libpq::calls().PQsetnonblocking)
#define PQsocket             (::record::libpq::calls().PQsocket)
#define PQstatus             (::record::libpq::calls().PQstatus)

#endif
