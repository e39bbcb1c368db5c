// The display module's own pieces: the renderer, the window and sound over
// SDL (see host_display.h for the table the program sees).
#pragma once

#include <optional>
#include <string>

#include "platform/host/host_internal.h"

namespace plat_host::sdl {

bool Render_Init();
void Render_Quit();
SDL_Surface* Render_Surface();
void Render_Begin();
void Render_Rect(int x1, int y1, int x2, int y2, plat::Color frame, plat::Color fill);
void Render_Text(const std::u16string& text, int x1, int y1, int x2, int y2, int font,
                 int attrs, plat::Color color, std::optional<plat::Color> bg);
void Render_Picture(int x, int y, const std::string& host_path);
bool Render_PictureSize(const std::string& host_path, int* w, int* h);
int Render_FontHeight(int font);
int Render_CharWidth(char16_t ch, int font);
bool Render_SavePng(const std::string& file, std::string* why);

bool Window_Open(int scale, std::string* why);
void Window_Close();
bool Window_IsOpen();
void Window_Present();

void Sound_Init();
void Sound_Quit();
void Sound_Play(const std::string& host_path, int volume);
std::string Sound_DriverName();
SoundStats Sound_Stats();
unsigned Sound_Queued();

}  // namespace plat_host::sdl
