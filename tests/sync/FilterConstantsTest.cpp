// The filter values an application takes from the exported header are the ones the MainUnit, the
// synchronisation and the service framework read: a header that drifted from them would make filters
// that compile, register with result 0 and deliver nothing. Checked when the test binary compiles.

#include "KessVaro/Filters.h"
#include "ddi/ServiceEntry.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"
#include "node/ObjSync.h"

namespace {

using namespace KessVaro;

static_assert(FILTER_TYPE_ID == Statement::mc_TypeID);
static_assert(FILTER_ATTRIB_MODE == ServiceEntry::FILTER_KIND_ATTRIB);
static_assert(FILTER_ATTRIB_MODE == ObjSync::FILTER_KIND_ATTRIB);
static_assert(FILTER_ATTRIB_MAINUNIT_FILTER == ObjSync::FILTER_SYNC_ATTRIB);
static_assert(FILTER_ATTRIB_SERVICE_ID == ObjSync::FILTER_SERVICE_ATTRIB);
static_assert(static_cast<int>(EFilterMode_QUERY_ONCE) == static_cast<int>(EFilterKind_QUERY_ONCE));
static_assert(static_cast<int>(EFilterMode_SUBSCRIBE) == static_cast<int>(EFilterKind_SUBSCRIBE));
static_assert(static_cast<int>(EFilterOperator_EQ) == static_cast<int>(EOperator_EQ));
static_assert(static_cast<int>(EFilterOperator_LT) == static_cast<int>(EOperator_LT));
static_assert(static_cast<int>(EFilterOperator_LE) == static_cast<int>(EOperator_LE));
static_assert(static_cast<int>(EFilterOperator_GT) == static_cast<int>(EOperator_GT));
static_assert(static_cast<int>(EFilterOperator_GE) == static_cast<int>(EOperator_GE));
static_assert(static_cast<int>(EFilterOperator_NE) == static_cast<int>(EOperator_NE));

}  // namespace
