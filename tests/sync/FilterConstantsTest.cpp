// The filter values an application takes from the exported header are the ones the MainUnit, the
// synchronisation and the service framework read: a header that drifted from them would make filters
// that compile, register with result 0 and deliver nothing. Checked when the test binary compiles.
// (Mode, MainUnit filter and owning service are read through the exported names themselves.)

#include "KessVaro/Filters.h"
#include "ddi/ServiceEntry.h"
#include "ddi/WellKnownAttribs.h"
#include "objstore/Statement.h"
#include "objstore/WherePart.h"

namespace {

using namespace KessVaro;

static_assert(FILTER_TYPE_ID == Statement::mc_TypeID);
static_assert(FILTER_ATTRIB_VALIDITY == StatementAttrib::VALIDITY);
static_assert(FILTER_ATTRIB_MAX_OBJECTS == StatementAttrib::LIMIT);
static_assert(FILTER_ATTRIB_VALID == CommonAttrib::VALID);
static_assert(static_cast<int>(EFilterMode_QUERY_ONCE) == static_cast<int>(EFilterKind_QUERY_ONCE));
static_assert(static_cast<int>(EFilterMode_SUBSCRIBE) == static_cast<int>(EFilterKind_SUBSCRIBE));
static_assert(static_cast<int>(EFilterOperator_EQ) == static_cast<int>(EOperator_EQ));
static_assert(static_cast<int>(EFilterOperator_LT) == static_cast<int>(EOperator_LT));
static_assert(static_cast<int>(EFilterOperator_LE) == static_cast<int>(EOperator_LE));
static_assert(static_cast<int>(EFilterOperator_GT) == static_cast<int>(EOperator_GT));
static_assert(static_cast<int>(EFilterOperator_GE) == static_cast<int>(EOperator_GE));
static_assert(static_cast<int>(EFilterOperator_NE) == static_cast<int>(EOperator_NE));

}  // namespace
