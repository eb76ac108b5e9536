/*
 * Lays out and paints what lies over the scene: header, status boxes, notices, key list, advert
 * card and progress bar. Positions and text sizes are shares of the stage's column or window,
 * mostly with a floor in pixels, so the overlays scale with the window. Nothing is kept between
 * calls: Header and StatusLines return the y where they end, for stacking what comes below, and
 * Advert returns the box to test clicks against. Backgrounds are painted before their text, so
 * heights are worked out from the wrapped rows first.
 */
#include "engine/desktop/detail/overlays.h"

#include <algorithm>
#include <cmath>

#include "engine/desktop/detail/painter.h"

namespace Engine::Desktop::detail::Overlays {

std::vector<std::string> HintRows(TextCache& texts, const std::vector<std::string>& entries,
                                  float width, int size, std::size_t lines) {
    const std::string gap = "   ";
    auto fits = [&](const std::string& row) {
        return static_cast<float>(texts.Width(row, size, false)) <= width;
    };
    // Starting with one empty row keeps back() valid throughout; it is removed at the end if no
    // entry went in.
    std::vector<std::string> rows(1);
    for (const std::string& entry : entries) {
        // An entry wider than a whole line could not be placed anywhere, and would otherwise open
        // a row it overflows.
        if (!fits(entry)) continue;
        if (rows.back().empty() || fits(rows.back() + gap + entry)) {
            rows.back() += (rows.back().empty() ? "" : gap) + entry;
        } else if (rows.size() < lines) {
            // Once a new row is opened the earlier ones are closed: later entries are tried
            // against the last row alone.
            rows.push_back(entry);
        }
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

float Header(Painter& paint, const Stage& stage, const std::string& name,
             const std::vector<std::string>& entries) {
    const Theme& t = paint.Colours();
    const Box& column = stage.column;
    const float h = column.h;
    const int smallest = paint.SmallestText();
    // The title stays at least 3 pixels larger than the smallest text. With h = 800 and a smallest
    // size of 11, the title gets 20 and the hints 12.
    const int titleSize = std::max(smallest + 3, static_cast<int>(h * 0.026f));
    const int hintSize = std::max(smallest, static_cast<int>(h * 0.0155f));
    const float pad = column.w * 0.04f;
    // In a window wider than the column the header spreads out to 2% from the window's edge; in a
    // narrow one it keeps to the column. The padding is taken off both sides of the width below.
    const float left = std::min(column.x, stage.window.x + stage.window.w * 0.02f) + pad;
    const float width = std::max(column.w, stage.window.w * 0.96f) - 2 * pad;

    // The rows are settled before anything is painted, because their number sets the height of the
    // band filled behind them.
    const std::vector<std::string> rows = HintRows(paint.Texts(), entries, width, hintSize, 2);

    const float top = stage.window.y + h * 0.006f;
    const float titleRow = static_cast<float>(titleSize) * 1.6f;
    const float hintRow = static_cast<float>(hintSize) * 1.5f;
    const float bottom =
        top + titleRow + hintRow * static_cast<float>(rows.size()) + std::max(4.0f, h * 0.008f);
    paint.Fill({stage.window.x, stage.window.y, stage.window.w, bottom - stage.window.y}, t.header);
    paint.Text(name, {left, top, width, titleRow}, titleSize, true, t.headerTitle, Align::Left);
    float y = top + titleRow;
    for (const std::string& row : rows) {
        paint.Text(row, {left, y, width, hintRow}, hintSize, false, t.headerHelp, Align::Left);
        y += hintRow;
    }
    return bottom;
}

float StatusLines(Painter& paint, const Stage& stage, float top,
                  const std::vector<std::string>& lines) {
    const Theme& t = paint.Colours();
    const Box& c = stage.column;
    float y = top + c.h * 0.01f;
    const int size = std::max(paint.SmallestText(), static_cast<int>(c.h * 0.019f));
    const float row = static_cast<float>(size) * 1.35f;
    for (const std::string& line : lines) {
        // An empty line takes no box and no gap, so callers can pass one for a status that is not
        // set.
        if (line.empty()) continue;
        const float width = c.w * 0.92f;
        const float pad = std::max(4.0f, c.h * 0.012f);
        // Wrapping uses the same size, weight and inner width as the drawing below, so a row that
        // was measured to fit is not shrunk again. At most four rows are made, the last one cut
        // with an ellipsis if more text is left.
        const auto rows = paint.Texts().Wrap(line, width - 2 * pad, size, true, 4);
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
    // The newest notices are at the back. The vector is a copy, so trimming it leaves the caller's
    // list alone.
    if (notices.size() > 2) notices.erase(notices.begin(), notices.end() - 2);
    const Box& c = stage.column;
    const int size = std::max(paint.SmallestText(), static_cast<int>(c.h * 0.017f));
    // The height follows the text when the column is short, so that the smallest size still has a
    // box 1.9 times as high as itself.
    const float height = std::max(c.h * 0.04f, static_cast<float>(size) * 1.9f);
    float y = top;
    for (const std::string& notice : notices) {
        const Box box{c.x + c.w * 0.05f, y, c.w * 0.9f, height};
        paint.FillRounded(box, box.h * 0.3f, t.notice);
        paint.Text(notice, box.Inset(box.h * 0.15f), size, false, t.noticeText, Align::Centre);
        y += height + c.h * 0.007f;
    }
}

void Keys(Painter& paint, const Stage& stage,
          const std::vector<std::pair<std::string, std::string>>& keys) {
    const Theme& t = paint.Colours();
    paint.Fill(stage.window, t.keysBackdrop);
    const Box& c = stage.column;
    TextCache& texts = paint.Texts();
    const int smallest = paint.SmallestText();
    const float keyX = c.x + c.w * 0.07f, right = c.x + c.w * 0.93f;
    const float room = c.h * 0.74f;
    // As large as lets the whole list fit, what each key does in up to two lines.
    int size = std::max(smallest, std::min(static_cast<int>(c.h * 0.024f), 24));
    float keyW = 0, whatX = 0;
    std::vector<std::vector<std::string>> whats;
    // Both columns are measured again at every size, since the width of the keys decides how much
    // is left for wrapping the descriptions. With c.h = 800 the room is 592: 22 lines at size 19
    // need about 606, so size 18 is tried, which needs about 574. The loop ends at the smallest
    // size even if the list is still too tall.
    for (;; --size) {
        keyW = 0;
        for (const auto& [key, what] : keys) {
            keyW = std::max(keyW, static_cast<float>(texts.Width(key, size, true)));
        }
        // A very long key name may take half the column at most, which leaves the descriptions
        // some width; Text then shrinks or cuts the key.
        keyW = std::min(keyW, c.w * 0.5f);
        whatX = keyX + keyW + static_cast<float>(size);
        whats.clear();
        std::size_t lines = 0;
        for (const auto& [key, what] : keys) {
            whats.push_back(texts.Wrap(what, right - whatX, size, false, 2));
            // An empty description still takes one line for its key, as the drawing loop below
            // also assumes; the two must agree or the measured height is wrong.
            lines += std::max<std::size_t>(whats.back().size(), 1);
        }
        if (static_cast<float>(lines) * static_cast<float>(size) * 1.45f <= room ||
            size <= smallest) {
            break;
        }
    }
    const float row = static_cast<float>(size) * 1.45f;
    float y = c.y + c.h * 0.1f;
    paint.Text("Keys", {c.x, y, c.w, row * 1.5f}, static_cast<int>(static_cast<float>(size) * 1.4f),
               true, t.keysText, Align::Centre);
    y += row * 2;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The spare pixel over the measured width lets the widest key pass Text's own fitting at
        // full size.
        paint.Text(keys[i].first, {keyX, y, keyW + 1, row}, size, true, t.keysKey, Align::Left);
        for (const std::string& line : whats[i]) {
            paint.Text(line, {whatX, y, right - whatX + 1, row}, size, false, t.keysText,
                       Align::Left);
            y += row;
        }
        if (whats[i].empty()) y += row;
    }
    paint.Text("Esc or ? closes this", {c.x, y + row * 0.6f, c.w, row}, size, false, t.headerHelp,
               Align::Centre);
}

Box Advert(Painter& paint, const Stage& stage, const std::string& title, const std::string& line,
           int secondsLeft, float mouseX, float mouseY) {
    const Theme& t = paint.Colours();
    paint.Fill(stage.window, t.advertBackdrop);
    const Box& c = stage.column;
    const Box card{c.x + c.w * 0.08f, c.y + c.h * 0.2f, c.w * 0.84f, c.h * 0.56f};
    paint.FillRounded(card, 24, t.advertCard);
    paint.Text("ADVERTISEMENT", {card.x, card.y + card.h * 0.05f, card.w, card.h * 0.06f},
               static_cast<int>(card.h * 0.035f), true, t.advertInk, Align::Centre);
    paint.Text(title, {card.x, card.y + card.h * 0.25f, card.w, card.h * 0.14f},
               static_cast<int>(card.h * 0.09f), true, t.advertInk, Align::Centre);
    paint.Text(line, {card.x, card.y + card.h * 0.42f, card.w, card.h * 0.08f},
               static_cast<int>(card.h * 0.045f), false, t.advertInk, Align::Centre);
    const Box close{card.x + card.w * 0.25f, card.y + card.h * 0.76f, card.w * 0.5f,
                    card.h * 0.13f};
    // While the countdown runs the result is an empty box, so the caller has no button to hit; the
    // label stands where the button will appear.
    if (secondsLeft > 0) {
        paint.Text("Close in " + std::to_string(secondsLeft), close,
                   static_cast<int>(close.h * 0.4f), false, t.advertInk, Align::Centre);
        return {};
    }
    // The mouse position has to be in the same coordinates as the stage for the hover colour to
    // match the button.
    paint.FillRounded(close, close.h * 0.25f,
                      close.Contains(mouseX, mouseY) ? t.advertInkHover : t.advertInk);
    paint.Text("Close", close, static_cast<int>(close.h * 0.42f), true, t.advertClose,
               Align::Centre);
    return close;
}

}  // namespace Engine::Desktop::detail::Overlays

namespace Engine::Desktop::detail::Overlays {

Box ProgressBox(const Stage& stage, float left) {
    // At least 3 pixels, so the bar stays visible in a small window.
    const float height = std::max(3.0f, std::round(stage.window.h * 0.006f));
    return {stage.window.x, stage.window.y + stage.window.h - height,
            std::round(stage.window.w * std::clamp(left, 0.0f, 1.0f)), height};
}

void Progress(Painter& paint, const Stage& stage, float left) {
    const Box bar = ProgressBox(stage, left);
    // The track goes first, over the full width, and the remaining share is painted on top of it.
    paint.Fill({bar.x, bar.y, stage.window.w, bar.h}, paint.Colours().progressTrack);
    paint.Fill(bar, paint.Colours().progress);
}

}  // namespace Engine::Desktop::detail::Overlays
