#pragma once

/** A source that can render again, with what changed since, the last blocks it rendered.

    An output that keeps sound queued ahead of what is heard asks for this when a change
    must be heard at once (a slider): it renders those blocks again in its next renders
    and writes them over what it holds, so the change is heard after the margin the
    server needs instead of after the whole queue, and the sound goes on sample for
    sample from where it was.

    Render thread only, between two blocks, while nothing else pulls the source.
*/
class ReplayableSource
{
public:
    virtual ~ReplayableSource() = default;

    /** The next `numBlocks` renders give again the last `numBlocks` blocks rendered, the
        first of which was stamped `presentationMs`, processed as things stand now; then
        rendering goes on as before. False, changing nothing, if those blocks are not
        held (or the count and the stamp do not match what was rendered). */
    virtual bool renderAgain (double presentationMs, int numBlocks) = 0;

    /** Forgets a replay not yet rendered: the output dropped what it held instead. */
    virtual void cancelRenderAgain() = 0;
};
