// Streams that make a brute-force scan do as much inflate work as they can,
// each beside a benign twin of the same size that holds the same two real
// sections (a transmit and a mesh section) at the same offsets:
//
//   benign          serialized-like filler (small ints, doubles, UTF-16
//                   names: a plausible chunk header every few dozen bytes).
//   zero bombs      candidates packed back to back whose ~1 KiB of zlib data
//                   really inflates to 1048575 zero bytes under a header that
//                   claims 1048576: each costs a whole 1 MiB inflate and then
//                   fails the exact-size test.
//   early failures  a candidate every 17th byte: a header with u > c, a zlib
//                   header and 7 bytes of deflate data whose first block
//                   header no decoder takes (six kinds of them in turn).
//   checksum        chunks back to back that inflate whole at about 180
//   failures        bytes per byte and then fail their checksum, as bit rot
//                   leaves sections: what the waste allowance lets a flood
//                   cost before it engages.
//
// Built with zlib at test time; the same size gives the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hostile_stream {

enum class Kind { Benign, ZeroBombs, EarlyFailures, ChecksumFailures };
const char* KindName(Kind iKind);

struct Stream {
    std::string bytes;
    std::vector<size_t> sectionOffsets;  // of the two real sections' chunk headers
};

// The two real sections' payloads, in stream order.
const std::vector<std::string>& RealPayloads();

// iCount zero bombs back to back whose payloads start like a transmit
// section ("TRAN" at the tag offset), so that only the waste limit stops them.
std::string TaggedZeroBombs(int iCount);

// iSize bytes of the given kind (iSize at least 4 MiB), real sections at a
// third and at two thirds.
Stream Make(Kind iKind, size_t iSize);

}  // namespace hostile_stream
