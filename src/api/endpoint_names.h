#pragma once
// The names a client may use: every register of the chip, in the register
// table's order, each followed by its fields, with their bits and whether a
// client may write them. The endpoint's "names" method and bkl52x-cli names
// give this list.

#include "common/json_value.h"

namespace endpoint {

// [{"name": "CFGR", "kind": "register", "width": 8, "access": "read-write"},
//  {"name": "CFGR.BLV", "kind": "field", "register": "CFGR", "field": "BLV",
//   "shift": 0, "width": 3, "access": "read-write"}, ...]
json::Value namesJson();

} // namespace endpoint
