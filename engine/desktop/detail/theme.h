#pragma once

#include <cstdint>

namespace Engine::Desktop::detail {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// Every colour the window draws with, in one place.
struct Theme {
    Colour background{16, 18, 24};
    Colour set{24, 27, 36};  // the video area while neither screen shows
    Colour setMark{44, 49, 62};
    Colour video{0, 0, 0};
    Colour scrim{0, 0, 0, 150};  // behind the menus while a screen shows

    Colour header{22, 25, 33, 225};
    Colour headerTitle{240, 240, 246};
    Colour headerHelp{150, 156, 172};
    Colour heading{246, 246, 250};

    Colour button{54, 62, 80};
    Colour buttonHover{72, 82, 106};
    Colour buttonPressed{42, 48, 62};
    Colour accent{222, 62, 72};  // the default button, a switch that is on, the focus ring
    Colour accentHover{240, 88, 96};
    Colour accentPressed{186, 46, 56};
    Colour disabled{44, 46, 52};
    Colour label{248, 248, 252};
    Colour disabledLabel{130, 132, 140};

    Colour toggle{34, 39, 50};
    Colour toggleHover{44, 50, 64};
    Colour track{92, 98, 112};
    Colour knob{250, 250, 252};
    Colour toggleLabel{235, 236, 242};

    Colour field{244, 245, 250};
    Colour fieldText{20, 22, 30};
    Colour placeholder{140, 142, 152};
    Colour focusRing{250, 250, 252};  // around the control that Enter presses
    Colour suggestions{244, 245, 250};
    Colour suggestionsEdge{120, 126, 142};
    Colour suggestionText{20, 22, 30};
    Colour suggestionHover{218, 222, 232};

    Colour text{235, 236, 242};
    Colour panel{30, 34, 44, 245};
    Colour captionBand{0, 0, 0, 190};
    Colour caption{255, 255, 255};

    Colour notice{0, 0, 0, 210};
    Colour noticeText{255, 255, 255};
    Colour status{120, 28, 34, 235};
    Colour statusText{255, 255, 255};
    Colour progress{250, 250, 252, 200};  // the play time left, along the bottom
    Colour progressTrack{0, 0, 0, 90};

    Colour keysBackdrop{8, 9, 12, 230};
    Colour keysText{236, 238, 244};
    Colour keysKey{250, 196, 61};

    Colour advertBackdrop{8, 8, 12};
    Colour advertCard{250, 196, 61};
    Colour advertInk{40, 30, 10};
    Colour advertInkHover{70, 55, 20};
    Colour advertClose{255, 255, 255};
};

}  // namespace Engine::Desktop::detail
