// The compression history's own record in the public header's terms: what
// Analyser::analyse_history hands out, and the words a front end that writes the history's
// record itself takes from name_of, so that its fields and the library's agree.
#pragma once

#include "history/history.hpp"
#include "ombrel/ombrel.hpp"

namespace ombrel {

HistoryRecord history_record_of(const History& history);

}  // namespace ombrel
