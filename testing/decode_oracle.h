// Copyright (c) Kestrix developers.
//
// The generated protobuf parser as the oracle of the hand-written decoders (decode/response.h,
// decode/table_decoder.h): it reads the same bytes with code of its own, so a fault of ours shows
// as a disagreement on whether the bytes are valid or on the values they hold. Error texts are
// ours alone; the decoders' unit tests check them.
//
// Both sides check strings for UTF-8, skip unknown fields and groups (and reject a group closed by
// another field number), limit nesting to 100 levels, and reject lengths past the end: there they
// must agree. Where the wire format leaves room, the two differ by design, and such bytes are
// judged by what each side defines instead of compared:
//   - a known field met with another wire type: the generated parser keeps it as an unknown field,
//     we fail ("invalid wire type"). Seen in the parsed message, as an unknown field whose number
//     the message knows; with one, our decoder must have failed.
//   - the same inside a oneof member (a price or timestamp of a value) that a later member of
//     another type replaces: the generated parser drops the member with the field, we fail as
//     above. Seen in the bytes read again with the members of each oneof as plain fields, where
//     the member stays and shows the field as unknown; with one, our decoder must have failed.
//   - a key above 2^32 - 1 written in five bytes: the generated parser drops the bits above 32, we
//     fail ("invalid key value").
//   - a varint of ten bytes whose last byte exceeds 1: the generated parser drops the bits above
//     64, we fail ("invalid varint").
//   - a key or length written in more than five bytes, which can only be padded ones when we
//     accept it: the generated parser refuses it, we read it. Seen where keys and lengths stand:
//     the bytes are walked field by field, into every message field, with varints of at most ten
//     bytes; only a key or a length of six to ten bytes lets our decoder read what the generated
//     parser refuses.
// The two before it are seen in the bytes: a varint of that shape anywhere in the input lets our
// decoder fail in that one way (the shape may also be the tail of a longer varint or lie in a
// string, so the allowance is a little wider than the case).

#ifndef KESTRIX_TESTING_DECODE_ORACLE_H_
#define KESTRIX_TESTING_DECODE_ORACLE_H_

#include <optional>
#include <string>
#include <string_view>

#include "decode/response.h"
#include "decode/table.h"
#include "result.h"

namespace kestrix::testing::decode_oracle {

// Nothing when `ours`, our decoder's result for the table bytes `bytes`, agrees with the generated
// parser's; else what differs.
std::optional<std::string> TableDisagreement(std::string_view bytes,
                                             const Result<decode::DataTable>& ours);

// The same for a decoder whose verdict `ours` on the table bytes `bytes` is all it gives (decoded,
// or the error), such as one that parses the rows into records as it decodes them. When both sides
// decoded the bytes, `*table` is the generated parser's table, for the values to be compared
// with; else it is left empty.
std::optional<std::string> VerdictDisagreement(std::string_view bytes, const Result<void>& ours,
                                               std::optional<decode::DataTable>* table);

// The same for the bytes of a stream message.
std::optional<std::string> ResponseDisagreement(std::string_view bytes,
                                                const Result<decode::ResponseData>& ours);

// The plain table bytes of a chunk, judged by zstd's own decoder rather than the
// library's per-thread state (decode/zstd_state.h): nothing when `ours`, the library's plain bytes
// of `chunk`, are what the chunk holds; else what differs. `compressed_from`, when the caller made
// the chunk's zstd data itself, is what it compressed.
//   - no compression description, or algo 0: the plain bytes are compressed_data itself;
//   - algo 1: the room the chunk gives the plain bytes is the content size its frame states, else
//     the larger of 1 MiB and original_size. A room above 256 MiB is refused, never allocated, with
//     "decompressed size N exceeds the limit of 268435456 bytes". Else the plain bytes are those
//     that a separate decompression of compressed_data makes, sized by what the library
//     decompressed and never by original_size, and, when the caller compressed them, the bytes it
//     compressed; the library may refuse the frames only when zstd refuses them or when their
//     plain bytes exceed the room;
//   - any other algo: refused, "unknown compression algorithm: " and the number.
std::optional<std::string> PlainBytesDisagreement(const decode::ResponseData& chunk,
                                                  const std::optional<std::string>& compressed_from,
                                                  const Result<std::string_view>& ours);

}  // namespace kestrix::testing::decode_oracle

#endif  // KESTRIX_TESTING_DECODE_ORACLE_H_
