// Fuzzes the chat line: every byte is a key (a typed character, or with the
// codes below a fixed key), so the input types lines, walks the history,
// scrolls, and runs chat and commands with their argument readers. Lines
// that would write setup files into the home folder are cleared instead.
//   '\n' enter   0x01 up   0x02 down   0x03 page up   0x04 page down
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "data/settings.h"
#include "ui/console.h"
#include "ui/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (set_message_lines(5), true);
    (void)quiet;
    MenuKeys keys;
    keys.enter = 0x1000 + 0x1c;
    keys.up = 0x1000 + 0x148;
    keys.down = 0x1000 + 0x150;
    keys.page_up = 0x1000 + 0x149;
    keys.page_down = 0x1000 + 0x151;
    ConsoleState c;
    int histogram[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int fps = 0, time = 0, ping = 1;
    bool reload = false;
    ConsoleHost host;
    host.frame_histogram = histogram;
    host.draw_fps = &fps;
    host.draw_time = &time;
    host.draw_ping = &ping;
    host.force_reload = &reload;
    host.send_chat = [](const std::string& text) {
        if (text.size() > size_t(kChatSendMax)) __builtin_trap();
    };
    host.pipe = [](float, float, float, int, int) { return true; };
    host.camera = [] { return CameraKey(); };
    for (size_t i = 0; i < size; ++i) {
        host.now += 0.5;
        host.tick += 3;
        host.connected = (i & 1) != 0;
        uint32_t code = data[i];
        switch (data[i]) {
            case '\n':
                if (c.line.find("writesetup") != std::string::npos) c.line.clear();
                code = keys.enter;
                break;
            case 1:
                code = keys.up;
                break;
            case 2:
                code = keys.down;
                break;
            case 3:
                code = keys.page_up;
                break;
            case 4:
                code = keys.page_down;
                break;
            default:
                break;
        }
        chat_key(c, host, keys, code);
        if (c.line.size() > size_t(kChatLineMax) || c.scrollback < 0 || c.scrollback > kChatScrollMax)
            __builtin_trap();
    }
    CameraKey k;
    keycam_pose(c.keys, double(host.tick) * 0.5, k);
    set_message_scrollback(0);
    return 0;
}
