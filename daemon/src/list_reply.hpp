#pragma once
// The reply to a list request, kept encoded. A window asks for the whole
// queue twice a second and many clients may ask at once, so each item's
// JSON is kept and encoded again only when the item changes, and one
// finished reply line is shared by every client that asks while the queue
// and the live counters of its running items stay as they were.
#include "shared_state.hpp"

#include <memory>
#include <string>

namespace corv {

// One whole reply line, line feed included; never changed once made, so
// any number of connections may write it at the same time.
using ReplyLine = std::shared_ptr<const std::string>;

// The items reply line: byte for byte the encoding of the snapshots of
// every item in list order. Null when it cannot be encoded (a path that is
// not UTF-8). Takes the queue lock.
ReplyLine list_reply_line(SharedState& state);

// Lets go of everything kept for the reply (nobody is connected to ask).
void drop_list_reply(SharedState& state);

}  // namespace corv
