#pragma once
// An answer goes back the way its request came: request and wait IDs copied, sender and receiver
// exchanged, the requester and responder blocks kept.

#include <cstdint>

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

// A refusal in the form its requester waits for: the own answer of a backup, restore or system
// change, a GenericResponse naming the request's kind for any other. False when it does not fit.
bool writeRefusal(ResponseMsg& answer, std::uint16_t requestType, std::int32_t code);

}  // namespace KessVaro
