#include "box_picture.h"

#include <chrono>
#include <thread>

bool IsAmber(TRgb p) {
  return p.Red >= 200 && p.Green >= 100 && p.Green <= 220 && p.Blue <= 90 && p.Red - p.Green >= 40;
}

bool IsRed(TRgb p) { return p.Red >= 180 && p.Green <= 90 && p.Blue <= 90; }

std::size_t CountPixels(const std::string &rgb, TColourTest matches) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    count += matches({static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
                      static_cast<std::uint8_t>(rgb[i + 2])})
                 ? 1
                 : 0;
  return count;
}

std::string PictureWithIcon(const TXvfb &display, const std::string &window, TColourTest iconColour) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string rgb = display.Capture(window, "rgb");
    if (CountPixels(rgb, iconColour) >= IconPixels)
      return rgb;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}
