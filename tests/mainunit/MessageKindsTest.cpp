// The MainUnit's tables of the requests and publications it takes: what the dispatch, the names in
// the log lines and the log-on gate are read from.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "KessVaro/CustomMsgDataClass.h"
#include "mainunit/MUPublications.h"
#include "mainunit/MURequests.h"

namespace {

using namespace KessVaro;

template <class Kinds>
std::set<std::uint16_t> admittedBeforeLogOn(Kinds kinds) {
    std::set<std::uint16_t> types;
    for (const auto& kind : kinds)
        if (kind.beforeLogOn) types.insert(kind.type);
    return types;
}

TEST(MessageKinds, EveryRowHasANameAHandlerItsFrameAndADataTypeOfItsOwn) {
    EXPECT_EQ("", msgKindTableFault(MURequests::kinds(), EDDIMsgType_Request));
    EXPECT_EQ("", msgKindTableFault(MUPublications::kinds(), EDDIMsgType_Publish));
    // The names are the enumerators' own, as the log lines have always given them.
    const MURequests::Kind* object = findMsgKind(MURequests::kinds(), ECustomMsgDataType_ObjectRequest);
    ASSERT_NE(nullptr, object);
    EXPECT_STREQ("ECustomMsgDataType_ObjectRequest", object->name);
    EXPECT_EQ(nullptr, findMsgKind(MURequests::kinds(), ECustomMsgDataType_ObjectResponse));
}

// Before its log-on a service may ask only what logging on needs: its synchronisation, the log-on
// and its companions (which answer a service that has not logged on themselves), and the questions
// by which an HMI finds the system to log on to. Everything else waits for the log-on.
TEST(MessageKinds, TheLogOnGateAdmitsExactlyWhatLoggingOnNeeds) {
    EXPECT_EQ((std::set<std::uint16_t>{ECustomMsgDataType_SyncRequest, ECustomMsgDataType_LogOnRequest,
                                       ECustomMsgDataType_LogOffRequest, ECustomMsgDataType_SessionRequest,
                                       ECustomMsgDataType_SwitchUserRequest, ECustomMsgDataType_NodeInfoRequest,
                                       ECustomMsgDataType_NodesRequest, ECustomMsgDataType_SystemsInfoRequest}),
              admittedBeforeLogOn(MURequests::kinds()));
    // Of the publications only a synchronisation's end and the service's own Service object come
    // before it; the gate tells them by their content.
    EXPECT_EQ((std::set<std::uint16_t>{ECustomMsgDataType_ObjectPublish, ECustomMsgDataType_SyncPublishObj}),
              admittedBeforeLogOn(MUPublications::kinds()));
}

}  // namespace
