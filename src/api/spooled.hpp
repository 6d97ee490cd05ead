#pragma once
// A GET whose successful answer is kept in a spool (api/spool.hpp) as it
// arrives and read, while it arrives, on the caller's thread: a large list
// answer is checked as its bytes come, without being held in memory.
#include <functional>
#include <string_view>

#include "api/api.hpp"
#include "api/spool.hpp"

namespace kivo::api {

// GET path with query, sent as Client::Send sends it (the same headers, errors
// and trace, the trace showing the answer from the spool), its successful
// answer's body added to spool, which is closed at the end of the exchange.
// read runs meanwhile; what it reads of the spool waits for the bytes still
// to come. Fails when the spool could not keep the bytes, else with the
// exchange's failure (no answer, a cut answer, an answer of 400 or above).
Status getSpooled(Context ctx, const Client& client, std::string_view path, const Query& query, Spool& spool,
                  const std::function<void()>& read);

}  // namespace kivo::api
