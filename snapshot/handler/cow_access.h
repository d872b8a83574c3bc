// What the handler and its workers use of the COW library and the block
// server, in one place: the operation fields are decoded here from the
// in-memory operation record, so the rest of the handler does not depend on
// accessor names.
#pragma once

#include <cstdint>

#include "snapshot/block_server.h"
#include "snapshot/cow/cow_format.h"
#include "snapshot/cow/cow_reader.h"
#include "snapshot/handler_manager.h"

namespace torvane {
namespace snapshot {

namespace op {
inline constexpr uint8_t kCopy = kCowCopyOp;
inline constexpr uint8_t kReplace = kCowReplaceOp;
inline constexpr uint8_t kZero = kCowZeroOp;
inline constexpr uint8_t kXor = kCowXorOp;

inline uint8_t Type(const CowOperationV3& o) { return o.type(); }
inline uint64_t Source(const CowOperationV3& o) { return o.source(); }
inline uint32_t Factor(const CowOperationV3& o) { return o.compression_factor(); }
inline uint64_t NewBlock(const CowOperationV3& o) { return o.new_block; }
inline bool IsOrdered(const CowOperationV3& o) { return Type(o) == kCopy || Type(o) == kXor; }
// Bytes of the new image an operation covers.
inline uint32_t CoveredSize(const CowOperationV3& o, uint32_t block_size) { return block_size << Factor(o); }
}  // namespace op

}  // namespace snapshot
}  // namespace torvane
