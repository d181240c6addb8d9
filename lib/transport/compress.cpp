/*
 * Runs packet payloads through zlib streams that live as long as their object, so a payload may
 * refer back to data of earlier ones. Payloads must therefore be inflated in the order they were
 * deflated, with none left out. Both directions work through a fixed stack buffer and append its
 * content to the caller's WireBuffer.
 */
#include "compress.h"

#include "logging.h"
#include "wirebuffer.h"

namespace {

constexpr uInt COMPRESS_PIECE = 4096;

// Both statistics lines pass compressed over raw size, so 1000 raw bytes sent as 250 give 0.25; an
// unused stream gives 0.0 instead of a division by zero.
double factor(uint64_t numerator, uint64_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

PacketDeflater::PacketDeflater(int level) {
    // Checked here because deflateInit itself also accepts 0 and -1.
    if (level < 1 || level > 9) fatal("Bad compression level %d.", level);
    debug1("Enabling compression at level %d.", level);
    if (deflateInit(&stream_, level) != Z_OK) fatal("buffer_compress: deflate returned %d", Z_MEM_ERROR);
}

PacketDeflater::~PacketDeflater() { deflateEnd(&stream_); }

void PacketDeflater::compress(std::span<const uint8_t> data, WireBuffer& out) {
    // Without new input a repeated flush can return Z_BUF_ERROR, which the loop below treats as
    // fatal.
    if (data.empty()) return;
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    uint8_t piece[COMPRESS_PIECE];
    // A completely filled piece may mean that more output is pending: 10000 bytes take passes of
    // 4096, 4096 and 1808.
    do {
        stream_.next_out = piece;
        stream_.avail_out = sizeof piece;
        const int status = deflate(&stream_, Z_PARTIAL_FLUSH);
        if (status != Z_OK) fatal("buffer_compress: deflate returned %d", status);
        buffer_append(out, piece, static_cast<uint32_t>(sizeof piece - stream_.avail_out));
    } while (stream_.avail_out == 0);
}

PacketInflater::PacketInflater() {
    if (inflateInit(&stream_) != Z_OK) fatal("buffer_uncompress: inflate returned %d", Z_MEM_ERROR);
}

PacketInflater::~PacketInflater() { inflateEnd(&stream_); }

void PacketInflater::uncompress(std::span<const uint8_t> data, WireBuffer& out) {
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    uint8_t piece[COMPRESS_PIECE];
    // Runs until zlib can make no more progress: 5000 bytes come out as 4096 and 904, then the
    // third call returns Z_BUF_ERROR, the normal exit. Other statuses, the end of the stream
    // included, are fatal.
    for (;;) {
        stream_.next_out = piece;
        stream_.avail_out = sizeof piece;
        const int status = inflate(&stream_, Z_PARTIAL_FLUSH);
        if (status == Z_OK) {
            buffer_append(out, piece, static_cast<uint32_t>(sizeof piece - stream_.avail_out));
        } else if (status == Z_BUF_ERROR) {
            return;  // all input used
        } else {
            fatal("buffer_uncompress: inflate returned %d", status);
        }
    }
}

void compress_log_statistics(const PacketDeflater* out, const PacketInflater* in) {
    if (out)
        debug1("compress outgoing: raw data %llu, compressed %llu, factor %.2f",
               static_cast<unsigned long long>(out->bytes_in()),
               static_cast<unsigned long long>(out->bytes_out()),
               factor(out->bytes_out(), out->bytes_in()));
    if (in)
        debug1("compress incoming: raw data %llu, compressed %llu, factor %.2f",
               static_cast<unsigned long long>(in->bytes_out()),
               static_cast<unsigned long long>(in->bytes_in()),
               factor(in->bytes_in(), in->bytes_out()));
}
