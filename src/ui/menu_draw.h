// Drawing the menus and the chat line with the built-in font, in the screen
// frame (begin_screen_frame) over whatever the scene or the title shows.
#pragma once

struct MenuState;
struct ConsoleState;

// The open page: a dark panel, the title, the items with their values (the
// highlighted one marked), number bars, the page's lines, and on the main
// menu the notice while it lasts. Laid out by layout_menu, so what is drawn
// is what the pointer hits.
void render_menu(MenuState& m, int width, int height);
// The chat line at the bottom of the screen with its cursor.
void render_chat_line(const ConsoleState& c, int width, int height);
