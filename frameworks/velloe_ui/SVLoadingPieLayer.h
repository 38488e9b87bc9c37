#pragma once
// The loading pie: a small disc that fills clockwise with the fraction of the progress it
// observes. With removeOnCompletion it leaves its superlayer (on the main queue) once the
// progress finishes or is cancelled.
#include "foundation/NSProgress.h"
#include "quartzcore/CALayer.h"
#include <memory>

class SVLoadingPieLayer : public CALayer {
public:
    static constexpr CGFloat kDiameter = 18.0;
    static std::shared_ptr<SVLoadingPieLayer> make();
    SVLoadingPieLayer();
    ~SVLoadingPieLayer() override;

    std::shared_ptr<NSProgress> observedProgress() const { return _progress; }
    // Observes the progress (nullptr: an empty pie that waits).
    void setObservedProgress(const std::shared_ptr<NSProgress>& progress);
    bool removeOnCompletion() const { return _removeOnCompletion; }
    void setRemoveOnCompletion(bool remove) { _removeOnCompletion = remove; }
    // The fraction shown (0 without a progress).
    double fractionShown() const { return _fraction; }

    void drawInContext(CGContext& ctx) override;

private:
    void progressChanged(double fraction, bool done);
    std::shared_ptr<NSProgress> _progress;
    uint64_t _observer = 0;
    bool _removeOnCompletion = false;
    double _fraction = 0;
};
