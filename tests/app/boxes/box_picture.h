#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xvfb.h"

// What a box's picture shows of its icon, without reading its text.

struct TRgb {
  std::uint8_t Red, Green, Blue;
};

// The icons' colours, GTK's themed ones and Wine's alike: the amber of the
// warning triangle, the red of the error disc. Text, frame and button are
// greys, which neither matches.
bool IsAmber(TRgb p);
bool IsRed(TRgb p);

using TColourTest = bool (*)(TRgb);

// The pixels of `rgb` (8-bit red, green, blue, one pixel after another)
// that `matches`.
std::size_t CountPixels(const std::string &rgb, TColourTest matches);

// An icon of 32 pixels square (Wine's) or 48 (GTK's) shows far more of its
// colour than this; stray pixels of anti-aliased text never come near it.
constexpr std::size_t IconPixels = 200;

// The window's picture in raw RGB once it shows an icon of `iconColour`;
// empty when it never does.
std::string PictureWithIcon(const TXvfb &display, const std::string &window, TColourTest iconColour);
