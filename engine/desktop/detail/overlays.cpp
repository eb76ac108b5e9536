#include "engine/desktop/detail/overlays.h"

#include <algorithm>

#include "engine/desktop/detail/painter.h"

namespace Engine::Desktop::detail::Overlays {

Box HeaderBox(const Stage& stage) {
    return {stage.window.x, stage.window.y, stage.window.w, stage.column.h * 0.08f};
}

void Header(Painter& paint, const Stage& stage, const std::string& help) {
    const Theme& t = paint.Colours();
    const Box band = HeaderBox(stage);
    const Box& column = stage.column;
    const float h = column.h;
    paint.Fill(band, t.header);
    const float pad = column.w * 0.04f;
    const float left = std::min(column.x, band.x + band.w * 0.02f) + pad;
    const float width = std::max(column.w, band.w * 0.96f) - 2 * pad;
    paint.Text("plok channel", {left, h * 0.006f, width, h * 0.04f},
               std::max(12, static_cast<int>(h * 0.026f)), true, t.headerTitle, Align::Left);
    paint.Text(help, {left, h * 0.046f, width, h * 0.03f},
               std::max(10, static_cast<int>(h * 0.0155f)), false, t.headerHelp, Align::Left);
}

float StatusLines(Painter& paint, const Stage& stage, const std::vector<std::string>& lines) {
    const Theme& t = paint.Colours();
    const Box& c = stage.column;
    float y = c.y + c.h * 0.09f;
    const int size = std::max(10, static_cast<int>(c.h * 0.019f));
    const float row = static_cast<float>(size) * 1.35f;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        const float width = c.w * 0.92f;
        const float pad = c.h * 0.012f;
        const auto rows = paint.Texts().Wrap(line, width - 2 * pad, size, true, 3);
        const Box box{c.x + c.w * 0.04f, y, width, static_cast<float>(rows.size()) * row + 2 * pad};
        paint.FillRounded(box, c.h * 0.012f, t.status);
        float rowY = box.y + pad;
        for (const std::string& text : rows) {
            paint.Text(text, {box.x + pad, rowY, box.w - 2 * pad, row}, size, true, t.statusText,
                       Align::Centre);
            rowY += row;
        }
        y += box.h + c.h * 0.008f;
    }
    return y;
}

void Notices(Painter& paint, const Stage& stage, float top, std::vector<std::string> notices) {
    const Theme& t = paint.Colours();
    if (notices.size() > 2) notices.erase(notices.begin(), notices.end() - 2);
    const Box& c = stage.column;
    float y = top;
    for (const std::string& notice : notices) {
        const Box box{c.x + c.w * 0.05f, y, c.w * 0.9f, c.h * 0.04f};
        paint.FillRounded(box, box.h * 0.3f, t.notice);
        paint.Text(notice, box.Inset(box.h * 0.15f), std::max(10, static_cast<int>(c.h * 0.017f)),
                   false, t.noticeText, Align::Centre);
        y += c.h * 0.047f;
    }
}

void Keys(Painter& paint, const Stage& stage,
          const std::vector<std::pair<std::string, std::string>>& keys) {
    const Theme& t = paint.Colours();
    paint.Fill(stage.window, t.keysBackdrop);
    const Box& c = stage.column;
    const float row = std::min(
        c.h * 0.045f, c.h * 0.7f / static_cast<float>(std::max<std::size_t>(keys.size(), 1)));
    const int size = std::max(10, static_cast<int>(row * 0.5f));
    float y = c.y + c.h * 0.14f;
    paint.Text("Keys", {c.x, y, c.w, row * 1.4f}, static_cast<int>(row * 0.8f), true, t.keysText,
               Align::Centre);
    y += row * 1.8f;
    const float keyX = c.x + c.w * 0.12f, whatX = c.x + c.w * 0.42f;
    for (const auto& [key, what] : keys) {
        paint.Text(key, {keyX, y, whatX - keyX - 8, row}, size, true, t.keysKey, Align::Left);
        paint.Text(what, {whatX, y, c.x + c.w * 0.9f - whatX, row}, size, false, t.keysText,
                   Align::Left);
        y += row;
    }
    paint.Text("Esc or ? closes this", {c.x, y + row * 0.6f, c.w, row}, size, false, t.headerHelp,
               Align::Centre);
}

Box Advert(Painter& paint, const Stage& stage, int secondsLeft, float mouseX, float mouseY) {
    const Theme& t = paint.Colours();
    paint.Fill(stage.window, t.advertBackdrop);
    const Box& c = stage.column;
    const Box card{c.x + c.w * 0.08f, c.y + c.h * 0.2f, c.w * 0.84f, c.h * 0.56f};
    paint.FillRounded(card, 24, t.advertCard);
    paint.Text("ADVERTISEMENT", {card.x, card.y + card.h * 0.05f, card.w, card.h * 0.06f},
               static_cast<int>(card.h * 0.035f), true, t.advertInk, Align::Centre);
    paint.Text("plok premium", {card.x, card.y + card.h * 0.25f, card.w, card.h * 0.14f},
               static_cast<int>(card.h * 0.09f), true, t.advertInk, Align::Centre);
    paint.Text("Every clip, no breaks.", {card.x, card.y + card.h * 0.42f, card.w, card.h * 0.08f},
               static_cast<int>(card.h * 0.045f), false, t.advertInk, Align::Centre);
    const Box close{card.x + card.w * 0.25f, card.y + card.h * 0.76f, card.w * 0.5f,
                    card.h * 0.13f};
    if (secondsLeft > 0) {
        paint.Text("Close in " + std::to_string(secondsLeft), close,
                   static_cast<int>(close.h * 0.4f), false, t.advertInk, Align::Centre);
        return {};
    }
    paint.FillRounded(close, close.h * 0.25f,
                      close.Contains(mouseX, mouseY) ? t.advertInkHover : t.advertInk);
    paint.Text("Close", close, static_cast<int>(close.h * 0.42f), true, t.advertClose,
               Align::Centre);
    return close;
}

}  // namespace Engine::Desktop::detail::Overlays
