#include "engine/reverse/viewer_overlay.h"

#include <SDL2/SDL.h>

#include "engine/media/png_image.h"
#include "platform/sys/trace.h"

namespace tolvane {
namespace {

// The whole overlay is drawn at this opacity, icon included.
constexpr Uint8 kOverlayAlpha = 153;

}  // namespace

ViewerOverlay::~ViewerOverlay() { Destroy(); }

ViewerOverlay::Icon ViewerOverlay::MakeIcon(SDL_Renderer* renderer, const EmbeddedPng& png) {
  Icon icon;
  PngImage image;
  if (!image.LoadFromMemory(png.data, png.size)) return icon;
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32,
                                           SDL_TEXTUREACCESS_STATIC, image.Width(),
                                           image.Height());
  if (texture == nullptr) return icon;
  if (SDL_UpdateTexture(texture, nullptr, image.Rgba().data(), image.Width() * 4) != 0) {
    SDL_DestroyTexture(texture);
    return icon;
  }
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureAlphaMod(texture, kOverlayAlpha);
  icon.texture = texture;
  icon.width = image.Width();
  icon.height = image.Height();
  return icon;
}

bool ViewerOverlay::Create(SDL_Renderer* renderer) {
  Destroy();
  soundOn_ = MakeIcon(renderer, SpeakerOnPng());
  muted_ = MakeIcon(renderer, SpeakerMutedPng());
  const bool ok = soundOn_.texture != nullptr && muted_.texture != nullptr;
  if (!ok) Trace("viewer: overlay icons not made: %s\n", SDL_GetError());
  return ok;
}

void ViewerOverlay::Draw(SDL_Renderer* renderer, const PictureRect& square, float scale,
                         bool soundOn) const {
  if (square.Empty()) return;
  const SDL_Rect box{square.x, square.y, square.width, square.height};
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, 255, 255, 255, kOverlayAlpha);
  SDL_RenderFillRect(renderer, &box);
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
  const Icon& icon = soundOn ? soundOn_ : muted_;
  if (icon.texture == nullptr) return;
  const SDL_Rect at{square.x, square.y, static_cast<int>(static_cast<float>(icon.width) * scale),
                    static_cast<int>(static_cast<float>(icon.height) * scale)};
  SDL_RenderCopy(renderer, icon.texture, nullptr, &at);
}

void ViewerOverlay::Destroy() {
  for (Icon* icon : {&soundOn_, &muted_}) {
    if (icon->texture != nullptr) SDL_DestroyTexture(icon->texture);
    *icon = Icon{};
  }
}

}  // namespace tolvane
