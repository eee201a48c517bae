#include "BarRasteriser.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{
/** Blends bars from the pre-drawn gradient into the image, as JUCE's image fill blends
    them: the same per-pixel arithmetic. */
struct BarFiller
{
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& source;
    juce::Rectangle<int> clip; // the image's pixels this filler may touch
    juce::PixelRGB* destLine = nullptr;
    const juce::PixelARGB* sourceLine = nullptr;

    void setLine (int y) noexcept
    {
        destLine = reinterpret_cast<juce::PixelRGB*> (dest.getLinePointer (y));
        sourceLine = reinterpret_cast<const juce::PixelARGB*> (source.getLinePointer (y));
    }

    juce::PixelRGB& destAt (int x) const noexcept
    {
        return *reinterpret_cast<juce::PixelRGB*> (reinterpret_cast<juce::uint8*> (destLine) + x * dest.pixelStride);
    }

    void pixel (int x, int alphaLevel) const noexcept
    {
        if (x < clip.getX() || x >= clip.getRight())
            return;

        if (alphaLevel >= 255)
            destAt (x).blend (sourceLine[x], 256u);
        else if (alphaLevel > 0)
            destAt (x).blend (sourceLine[x], (juce::uint32) alphaLevel);
    }

    void run (int x, int width, int alphaLevel) const noexcept
    {
        const int end = juce::jmin (x + width, clip.getRight());

        for (x = juce::jmax (x, clip.getX()); x < end; ++x)
        {
            if (alphaLevel < 0xfe)
                destAt (x).blend (sourceLine[x], (juce::uint32) alphaLevel);
            else
                destAt (x).blend (sourceLine[x]);
        }
    }

    /** One line of a rectangle's edge table: coverage `level` (0-255) from x1 to x2, in
        1/256 pixel, as EdgeTable::iterate turns it into pixels. */
    void line (int x1, int x2, int level) const noexcept
    {
        if ((x2 >> 8) == (x1 >> 8))
        {
            pixel (x2 >> 8, ((x2 - x1) * level) >> 8);
            return;
        }

        const int first = x1 >> 8;
        pixel (first, ((0x100 - (x1 & 0xff)) * level) >> 8);

        if (level > 0 && (x2 >> 8) - (first + 1) > 0)
            run (first + 1, (x2 >> 8) - (first + 1), level);

        pixel (x2 >> 8, ((x2 & 0xff) * level) >> 8);
    }

    /** The pixels of filling `bar` (panel coordinates) onto the image at `origin`: the
        edge table JUCE builds for a rectangle, line by line, without building it. */
    void fill (juce::Rectangle<float> bar, juce::Point<int> origin)
    {
        constexpr int scale = 256;
        const int x1 = juce::roundToInt ((float) scale * bar.getX()) - origin.x * scale;
        const int x2 = juce::roundToInt ((float) scale * bar.getRight()) - origin.x * scale;
        const int top = juce::roundToInt ((float) scale * bar.getY()) / scale;
        const int y1 = juce::roundToInt ((float) scale * bar.getY()) - top * scale;
        const int y2 = juce::roundToInt ((float) scale * bar.getBottom()) - top * scale;

        if (x2 <= x1 || y2 <= y1)
            return;

        const int firstRow = top - origin.y;
        const auto lineIfClipped = [&] (int row, int level)
        {
            if (row >= clip.getY() && row < clip.getBottom())
            {
                setLine (row);
                line (x1, x2, level);
            }
        };

        if (y1 / scale == y2 / scale)
        {
            lineIfClipped (firstRow, y2 - y1);
            return;
        }

        lineIfClipped (firstRow, 255 - (y1 & 255));

        const int fullEnd = juce::jmin (firstRow + y2 / scale, clip.getBottom());
        for (int row = juce::jmax (firstRow + 1, clip.getY()); row < fullEnd; ++row)
        {
            setLine (row);
            line (x1, x2, 255);
        }

        if ((y2 & 255) != 0)
            lineIfClipped (firstRow + y2 / scale, y2 & 255);
    }

    /** A bar as fill() rasterises it: its edges in 1/256 pixel of the image, its first
        row, and its top and bottom in 1/256 pixel below that row's top. */
    struct Span
    {
        int x1 = 0, x2 = 0, firstRow = 0, y1 = 0, y2 = 0;
    };

    static Span spanOf (juce::Rectangle<float> bar, juce::Point<int> origin) noexcept
    {
        constexpr int scale = 256;
        const int top = juce::roundToInt ((float) scale * bar.getY()) / scale;
        return { juce::roundToInt ((float) scale * bar.getX()) - origin.x * scale,
                 juce::roundToInt ((float) scale * bar.getRight()) - origin.x * scale, top - origin.y,
                 juce::roundToInt ((float) scale * bar.getY()) - top * scale,
                 juce::roundToInt ((float) scale * bar.getBottom()) - top * scale };
    }

    /** The pixels of a bar in one image column, rows [rowFrom, rowTo): what fill() blends
        there, pixel for pixel, in one tight loop down the column. */
    void fillColumn (const Span& span, int column, int rowFrom, int rowTo) noexcept
    {
        constexpr int scale = 256;
        const auto [x1, x2, firstRow, y1, y2] = span;
        const int first = x1 >> 8, last = x2 >> 8;

        if (x2 <= x1 || y2 <= y1 || column < first || column > last)
            return;

        // The rows fill() gives this bar, and the vertical coverage of each.
        const bool oneRow = y1 / scale == y2 / scale;
        const int fullEnd = firstRow + y2 / scale;
        const int lastRow = oneRow ? firstRow : ((y2 & 255) != 0 ? fullEnd : fullEnd - 1);

        // Where the column lies in the bar's span, as line() splits it: an edge pixel takes
        // its share of the coverage, a pixel inside the run the coverage itself.
        const int edgeShare = first == last ? x2 - x1 : column == first ? 0x100 - (x1 & 0xff) : column == last ? x2 & 0xff : -1;

        const auto blendRows = [&] (int from, int to, int level)
        {
            from = juce::jmax (from, rowFrom);
            to = juce::jmin (to, rowTo);
            if (from >= to)
                return;

            // One kind of blend all the way down: the coverage is the same in every row.
            const int alpha = edgeShare >= 0 ? (edgeShare * level) >> 8 : level;
            if (alpha <= 0)
                return;

            auto* destPixel = dest.getLinePointer (from) + column * dest.pixelStride;
            const auto* sourcePixel = source.getLinePointer (from) + column * source.pixelStride;
            for (int row = from; row < to; ++row, destPixel += dest.lineStride, sourcePixel += source.lineStride)
            {
                auto& d = *reinterpret_cast<juce::PixelRGB*> (destPixel);
                const auto& src = *reinterpret_cast<const juce::PixelARGB*> (sourcePixel);

                if (edgeShare >= 0)
                    d.blend (src, alpha >= 255 ? 256u : (juce::uint32) alpha);
                else if (level < 0xfe)
                    d.blend (src, (juce::uint32) level);
                else
                    d.blend (src);
            }
        };

        if (oneRow)
        {
            blendRows (firstRow, firstRow + 1, y2 - y1);
            return;
        }

        blendRows (firstRow, firstRow + 1, 255 - (y1 & 255));
        blendRows (firstRow + 1, fullEnd, 255);
        if (lastRow == fullEnd)
            blendRows (fullEnd, fullEnd + 1, y2 & 255);
    }

    /** The image columns a bar's fill touches. */
    static juce::Range<int> columnsOf (juce::Rectangle<float> bar, juce::Point<int> origin) noexcept
    {
        const int x1 = juce::roundToInt (256.0f * bar.getX()) - origin.x * 256;
        const int x2 = juce::roundToInt (256.0f * bar.getRight()) - origin.x * 256;
        return { x1 >> 8, ((x2 - 1) >> 8) + 1 };
    }

    /** The first image row a bar's fill touches (its top edge, as fill rounds it). */
    static int firstRowOf (juce::Rectangle<float> bar, juce::Point<int> origin) noexcept
    {
        return juce::roundToInt (256.0f * bar.getY()) / 256 - origin.y;
    }

    /** Opaque black over the clip: the area's empty background. */
    void clearClip() const noexcept
    {
        for (int y = clip.getY(); y < clip.getBottom(); ++y)
        {
            auto* row = dest.getLinePointer (y);
            for (int x = clip.getX(); x < clip.getRight(); ++x)
                reinterpret_cast<juce::PixelRGB*> (row + x * dest.pixelStride)->setARGB (255, 0, 0, 0);
        }
    }
};
} // namespace

void BarRasteriser::drawAll (juce::Image& image, const juce::Image& gradient, const std::vector<juce::Rectangle<float>>& bars,
                             juce::Point<int> origin)
{
    const juce::Image::BitmapData dest (image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (gradient, juce::Image::BitmapData::readOnly);
    BarFiller filler { dest, source, image.getBounds() };

    filler.clearClip();
    for (const auto& bar : bars)
        if (! bar.isEmpty())
            filler.fill (bar, origin);
}

void BarRasteriser::drawChanges (juce::Image& image, const juce::Image& gradient,
                                 const std::vector<juce::Rectangle<float>>& before,
                                 const std::vector<juce::Rectangle<float>>& after, juce::Point<int> origin)
{
    jassert (before.size() == after.size());

    const juce::Image::BitmapData dest (image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData source (gradient, juce::Image::BitmapData::readOnly);
    BarFiller filler { dest, source, image.getBounds() };
    const int width = image.getWidth(), height = image.getHeight();

    // Per pixel column: the bars that touch it, in order, and the rows to draw again.
    std::vector<std::vector<int>> columnBars ((size_t) width);
    std::vector<int> dirtyTop ((size_t) width, height), dirtyBottom ((size_t) width, 0);
    const auto columnsOf = [width, origin] (juce::Rectangle<float> bar)
    {
        const auto columns = BarFiller::columnsOf (bar, origin);
        return juce::Range<int> (juce::jmax (0, columns.getStart()), juce::jmin (width, columns.getEnd()));
    };

    for (size_t i = 0; i < after.size(); ++i)
        for (int c = columnsOf (after[i]).getStart(); c < columnsOf (after[i]).getEnd(); ++c)
            columnBars[(size_t) c].push_back ((int) i);

    const auto firstRow = [height, origin] (juce::Rectangle<float> bar)
    { return bar.isEmpty() ? height : BarFiller::firstRowOf (bar, origin); };

    for (size_t i = 0; i < after.size(); ++i)
    {
        if (before[i] == after[i])
            continue;

        // The rows between the old and the new top, down to the bottom where one is empty.
        const int rowBefore = firstRow (before[i]), rowAfter = firstRow (after[i]);
        const int top = juce::jmax (0, juce::jmin (rowBefore, rowAfter));
        const int bottom = juce::jmin (height, before[i].isEmpty() || after[i].isEmpty() ? height
                                                                                          : juce::jmax (rowBefore, rowAfter) + 1);

        for (int c = columnsOf (after[i]).getStart(); c < columnsOf (after[i]).getEnd(); ++c)
        {
            dirtyTop[(size_t) c] = juce::jmin (dirtyTop[(size_t) c], top);
            dirtyBottom[(size_t) c] = juce::jmax (dirtyBottom[(size_t) c], bottom);
        }
    }

    std::vector<BarFiller::Span> spans (after.size());
    for (size_t i = 0; i < after.size(); ++i)
        spans[i] = BarFiller::spanOf (after[i], origin);

    for (int c = 0; c < width; ++c)
    {
        const int top = dirtyTop[(size_t) c], bottom = dirtyBottom[(size_t) c];
        if (top >= bottom)
            continue;

        filler.clip = { c, top, 1, bottom - top };
        filler.clearClip();
        for (const int bar : columnBars[(size_t) c])
            filler.fillColumn (spans[(size_t) bar], c, top, bottom);
    }
}
