#pragma once
// Judging channels and modules: |mean − reference| ≤ tolerance, peak-to-peak ≤ noise limit.
#include "production/module_result.h"
#include "production/test_plan.h"

#include <QString>
#include <vector>

namespace production {

// "通道7" for register 6: the window's channel boxes count from 1.
QString channelName(int reg);

// One channel from its samples (shown unit). No samples fails it.
ChannelResult judgeChannel(const PlanChannel& channel, const std::vector<double>& values, double noiseLimit);

// Fills the module's verdict and reason from its channels (marks it measured).
void judgeModule(ModuleResult& module);

}  // namespace production
