#pragma once

namespace quillmor {
// What the record builder and the conversion run move while they work: the window's progress bar,
// or nothing. Positions run from 0 to 100.

class t_ProgressIndicator {
public:
    virtual ~t_ProgressIndicator() = default;
    virtual void SetPosition(int position) = 0;
    // Advances the position by the step of 10.
    virtual void AdvanceOneStep() = 0;
    // Puts the indicator at its maximum.
    virtual void Finish() = 0;
};

} // namespace quillmor
