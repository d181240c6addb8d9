// The zlib stream compression of packet payloads: one deflate stream for
// output and one inflate stream for input per connection, each persisting
// across the packets of the connection and flushed partially after every
// payload, so that each packet can be inflated as soon as it arrives.
//
// Every failure of zlib is fatal with the message of its operation.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <zlib.h>

class WireBuffer;

// Output direction: deflate.
class PacketDeflater {
public:
    // Logs "Enabling compression at level %d."; a level outside 1 to 9 is
    // fatal "Bad compression level %d.".
    explicit PacketDeflater(int level);
    ~PacketDeflater();
    PacketDeflater(const PacketDeflater&) = delete;
    PacketDeflater& operator=(const PacketDeflater&) = delete;

    // Appends the compressed form of `data` to `out` (nothing for no data).
    void compress(std::span<const uint8_t> data, WireBuffer& out);
    uint64_t bytes_in() const { return stream_.total_in; }
    uint64_t bytes_out() const { return stream_.total_out; }

private:
    z_stream stream_{};
};

// Input direction: inflate.
class PacketInflater {
public:
    PacketInflater();
    ~PacketInflater();
    PacketInflater(const PacketInflater&) = delete;
    PacketInflater& operator=(const PacketInflater&) = delete;

    // Appends the inflated form of `data` to `out`.
    void uncompress(std::span<const uint8_t> data, WireBuffer& out);
    uint64_t bytes_in() const { return stream_.total_in; }
    uint64_t bytes_out() const { return stream_.total_out; }

private:
    z_stream stream_{};
};

// Logs the statistics of both directions at debug level (either may be
// missing), as a connection closes.
void compress_log_statistics(const PacketDeflater* out, const PacketInflater* in);
