#pragma once
// A progress indicator that remembers where it was put.

#include "platform/ProgressIndicator.h"

class RecordingBar : public quillmor::t_ProgressIndicator {
public:
    void SetPosition(int p) override { position = p; }
    void AdvanceOneStep() override { position += 10; }
    void Finish() override { position = 100; }
    int position = -1;
};
