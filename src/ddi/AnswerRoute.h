#pragma once
// An answer goes back the way its request came: request and wait IDs copied, sender and receiver
// exchanged, the requester and responder blocks kept.

#include "KessVaro/DDIMsg.h"

namespace KessVaro {

inline void routeAnswer(ResponseMsg& answer, const RequestMsg& request) {
    answer.setReqID(request.getReqID());
    answer.setWaitID(request.getWaitID());
    answer.setSender(request.getReceiverType(), request.getReceiverID());
    answer.setReceiver(request.getSenderType(), request.getSenderID());
    answer.setResponder(request.getResponderType(), request.getResponderID());
    answer.setRequester(request.getRequesterType(), request.getRequesterID());
}

}  // namespace KessVaro
