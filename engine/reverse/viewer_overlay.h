#pragma once

#include "engine/reverse/viewer_geometry.h"
#include "engine/reverse/viewer_icons.h"

struct SDL_Renderer;
struct SDL_Texture;

namespace tolvane {

// The sound overlay drawn over the picture: a translucent white square with the speaker
// icon of the current sound state in its upper left corner, scaled with the screen's dpi.
class ViewerOverlay {
 public:
  ViewerOverlay() = default;
  ~ViewerOverlay();
  ViewerOverlay(const ViewerOverlay&) = delete;
  ViewerOverlay& operator=(const ViewerOverlay&) = delete;

  // Makes the icon textures for this renderer; false when an icon could not be made (the
  // square is still drawn).
  bool Create(SDL_Renderer* renderer);
  void Draw(SDL_Renderer* renderer, const PictureRect& square, float scale, bool soundOn) const;
  void Destroy();

 private:
  struct Icon {
    SDL_Texture* texture = nullptr;
    int width = 0;
    int height = 0;
  };
  static Icon MakeIcon(SDL_Renderer* renderer, const EmbeddedPng& png);

  Icon soundOn_;
  Icon muted_;
};

}  // namespace tolvane
