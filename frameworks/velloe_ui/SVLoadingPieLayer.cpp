/*
 * Draws a ring and, inside it, a wedge for the completed fraction. Reports from the observed
 * progress may arrive on any thread; each is posted to the main queue, where progressChanged
 * stores the fraction, asks for a redraw and, if so configured, takes the layer out of its
 * superlayer.
 */
#include "velloe_ui/SVLoadingPieLayer.h"

#include "foundation/Dispatch.h"
#include "quartzcore/CGPath.h"
#include <algorithm>
#include <cmath>
#include <numbers>

std::shared_ptr<SVLoadingPieLayer> SVLoadingPieLayer::make() {
    return std::make_shared<SVLoadingPieLayer>();
}

SVLoadingPieLayer::SVLoadingPieLayer() {
    setBounds(CGRect{{0, 0}, {kDiameter, kDiameter}});
    setName("loading pie");
    setNeedsDisplay();
}

SVLoadingPieLayer::~SVLoadingPieLayer() {
    if (_progress && _observer)
        _progress->removeObserver(_observer);
}

void SVLoadingPieLayer::setObservedProgress(const std::shared_ptr<NSProgress>& progress) {
    if (progress == _progress)
        return;
    // The old observer is removed while _progress still points to the object it was registered
    // with.
    if (_progress && _observer)
        _progress->removeObserver(_observer);
    _progress = progress;
    _observer = 0;
    _fraction = 0;
    if (!progress)
        return;
    // Needs a layer already owned by a shared_ptr, so this cannot run from the constructor. The
    // weak pointer keeps the progress's observer from holding the layer alive.
    std::weak_ptr<SVLoadingPieLayer> weakSelf =
        std::static_pointer_cast<SVLoadingPieLayer>(shared_from_this());
    // Progress reports come on the thread that made the change; the layer changes on main.
    auto report = [weakSelf](double fraction, bool done) {
        DispatchQueue::main()->async([weakSelf, fraction, done] {
            if (auto layer = weakSelf.lock())
                layer->progressChanged(fraction, done);
        });
    };
    _observer = progress->addObserver([report](NSProgress& changed) {
        report(changed.fractionCompleted(), changed.isFinished() || changed.isCancelled());
    });
    // Reports the current state once, so a progress that had already finished still fills the pie
    // or removes it. This too goes through the queue, so fractionShown() stays 0 until then.
    report(progress->fractionCompleted(), progress->isFinished() || progress->isCancelled());
}

void SVLoadingPieLayer::progressChanged(double fraction, bool done) {
    _fraction = std::clamp(fraction, 0.0, 1.0);
    setNeedsDisplay();
    if (done && _removeOnCompletion)
        removeFromSuperlayer();
}

void SVLoadingPieLayer::drawInContext(CGContext& ctx) {
    const CGRect box = bounds();
    const CGPoint centre{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2};
    const CGFloat radius = std::min(box.size.width, box.size.height) / 2;
    ctx.setStrokeColor(CGColor::white(0.4, 0.8));
    ctx.setLineWidth(1);
    // The half-point inset keeps the one-point stroke inside the bounds.
    ctx.strokePath(CGPath::withEllipseInRect(NSInsetRect(box, 0.5, 0.5)));
    if (_fraction <= 0)
        return;
    // The filled part, clockwise from twelve o'clock, as a fan of short chords.
    CGPath wedge;
    wedge.moveTo(centre);
    // A full disc takes 48 chords and half a disc 24. A fraction of 0.01 would give one, which
    // encloses no area, so two is the least.
    const int steps = std::max(2, static_cast<int>(std::ceil(_fraction * 48)));
    for (int i = 0; i <= steps; ++i) {
        // Angles fall from pi/2, which runs clockwise with y pointing up: at 0.25 the last one is
        // 0, three o'clock.
        const double angle = std::numbers::pi / 2 - _fraction * 2 * std::numbers::pi * i / steps;
        wedge.addLineTo(
            {centre.x + (radius - 2) * std::cos(angle), centre.y + (radius - 2) * std::sin(angle)});
    }
    wedge.closeSubpath();
    ctx.setFillColor(CGColor::white(0.4, 0.8));
    ctx.fillPath(wedge);
}
