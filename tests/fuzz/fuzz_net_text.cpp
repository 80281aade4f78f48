// Fuzzes the protocol's texts and payloads: rider texts (whose fields may
// never carry a path or a control character), lap crossings, and both
// sides' packet decoders on the raw input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/protocol.h"

namespace {

void check_field(const std::string& f, size_t cap) {
    if (f.size() > cap) __builtin_trap();
    for (char ch : f)
        if (static_cast<unsigned char>(ch) < 32 || ch == 127) __builtin_trap();
}

void check_name(const std::string& f) {
    check_field(f, 63);
    if (f.find('/') != std::string::npos || f.find('\\') != std::string::npos ||
        f.find("..") != std::string::npos)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    RiderText r;
    if (parse_rider_text(text, r)) {
        check_name(r.bike);
        for (const std::string& a : r.appearance) check_name(a);
        check_field(r.number, 3);
        check_field(r.name, 63);
        // What we read we can say again, and read back the same.
        RiderText again;
        if (!parse_rider_text(format_rider_text(r), again)) __builtin_trap();
        if (again.bike != r.bike || again.name != r.name || again.number != r.number) __builtin_trap();
    }
    std::string clean = clean_text(text);
    check_field(clean, kMaxTextMessage);

    Bytes b(data, data + size);
    int32_t race = 0;
    std::vector<LapCrossing> list;
    if (decode_lap_crossings(b, race, list) && list.size() * 12 + 8 != b.size()) __builtin_trap();
    ClientPacket cp;
    decode_client_packet(data, size, cp);
    ServerPacket sp;
    if (decode_server_packet(data, size, sp) && sp.states.size() * kStateEntrySize > size) __builtin_trap();
    return 0;
}
