// Each text of the program's table, written out once: a change of a text the user sees is a
// change of this file too, made on purpose.

#include "app/messages_zh.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zh = cairn::zh;

namespace {

// One row of the table check. Both members are views, so a row owns no characters: the literals
// last for the whole run, and the constant named in a row must outlive the loop that reads it. The
// two members have the same type, so swapped values would still compile and compare equal, but a
// failure would then show the program's text as the expected one. Keep the constant first and the
// literal second.
struct Pinned {
  // The constant as the program holds it, with its placeholders still unfilled.
  std::string_view text;
  // The same text typed out by hand. It must stay a literal: built from the constant, it would
  // follow every change and the comparison could not fail.
  std::string_view expected;
};

}  // namespace

// Compares the raw templates, before any argument is put in. That pins what a filled-in sentence
// may hide: a precision such as {:.1f} against {:.0f}, the order of the placeholders, full-width
// against ASCII punctuation, and the spaces around a number. The loop visits just the rows listed
// here, so a text added to the table needs a row of its own to be pinned.
TEST(MessagesZh, EachTextIsTheOnePinnedHere) {
  // Rows are grouped under the part of the program they belong to; the check itself does not
  // depend on their order. Placeholders carry no index, so arguments fill them from left to right:
  // rewording a sentence so that two of them change places also means changing the order at the
  // call. Only the first two texts carry their own line break, so a "\n" added to another row is a
  // change of the text. Literals split over several source lines are joined by the compiler
  // without a space, so a needed space has to stand inside one of the pieces.
  const Pinned rows[] = {
      // cairnrig
      {zh::banner, "Lodestake $CAIRN 显卡挖矿器 v{}（BNB Smart Chain，Solo）\n"},
      {zh::consoleAddress, "网页控制台：http://127.0.0.1:{}   关闭本窗口即停止挖矿。\n"},
      {zh::testModeEndpoint, "⚠ 测试模式：使用 CAIRN_RPC={}"},
      {zh::exited, "已退出"},
      // cairnrig/chain_init
      {zh::chainConnected,
       "已连接 BNB Chain：QuarryPit {}，每轮 {} 秒，宽限 {} 秒，表大小 {}，挖矿手续费 {:.0f}%"},
      {zh::chainConnectFailed,
       "连接 BNB Chain 失败：{}（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）"},
      // app
      {zh::fileWriteFailed, "⚠ 写入 {} 失败：{}"},
      {zh::settingFellBack, "⚠ config.json 里的 {} 无效，已改用默认值 {}"},
      {zh::recordFileUnwritable,
       "⚠ 交易记录写不进 cairnrig-log.txt（{}），这期间的交易没有记进文件，请检查磁盘空间"},
      {zh::miningStopped, "已停止挖矿：{}"},
      {zh::cutMark, "…"},
      // chain/http_client, chain/rpc, chain/rpc_setup, chain/reads
      {zh::usingProxy, "使用代理 {}"},
      {zh::usingRpcFile, "使用 rpc.txt 里的节点（{} 个）"},
      {zh::userFileNotText,
       "⚠ 已忽略 {}：读不懂它的编码。请用记事本打开，“另存为”时编码选 UTF-8，再重新启动程序"},
      {zh::nodeHttpStatus, "节点返回异常 (HTTP {})"},
      {zh::nodeAnswerTooLarge, "节点返回异常：响应超过 {} MiB"},
      {zh::noNodeAvailable, "没有可用的节点"},
      {zh::nodeNumberNotHex, "节点返回的数值不是十六进制"},
      {zh::nodeNumberTooWide, "节点返回的数值超过 256 位"},
      {zh::nodeResultNotObject, "节点返回异常：查询结果既不是对象也不是 null"},
      {zh::nodeDataNotHex, "节点返回的数据不是有效的十六进制"},
      {zh::noBlock, "读不到区块"},
      {zh::nodeNumberLeadingZeros, "节点返回的数值带多余的前导零"},
      {zh::nodeGasPriceZero, "节点返回的 gas 价格为 0"},
      // chain/binding
      {zh::chainNodeUnreachable, "连不上 BNB Chain 节点："},
      {zh::wrongChainId, "节点的链 ID 是 {}，不是 BNB Smart Chain (56)"},
      {zh::contractsMismatch, "合约地址校验失败（token/lots 不匹配），已停止"},
      {zh::contractParamsInvalid, "合约参数异常"},
      // chain/keys, chain/tx_sign
      {zh::keyLength, "私钥应为 64 位十六进制（可带 0x）。注意：不是助记词，也不是钱包地址"},
      {zh::keyNotHex, "私钥里有非十六进制字符"},
      {zh::keyValueInvalid, "私钥数值无效"},
      // chain/loaded_key, chain/tx_send
      {zh::noKeyImported, "还没有导入私钥"},
      {zh::walletSwitchedUnsent, "钱包已切换，这笔交易没有发送（不花 gas）"},
      {zh::exitingUnsent, "程序正在退出，这笔交易没有发送（不花 gas）"},
      {zh::windowClosedUnsent, "提交窗口已关闭，这笔交易没有发送（不花 gas）"},
      {zh::receiptUnreadable, "节点返回的收据无法解析"},
      {zh::nonceTaken, "⚠ 交易 nonce 被占用：这个私钥是否同时在别的矿机/钱包里使用？一台电脑一个私钥。"},
      {zh::noBnbForGas, "BNB 余额不够付 gas，请往这个地址充一点 BNB"},
      {zh::gasPriceAboveCeiling, "节点报的 gas 价格 {} gwei 超过上限 {} gwei，这笔交易没有发送（不花 gas）"},
      {zh::txUnminedAtExit, "程序退出时交易 {} 还没有上链"},
      {zh::txUnminedInTime, "交易 {} 3 分钟内没有上链"},
      {zh::broadcastNotTaken, "节点没有收下交易：它的回答不是这笔交易的哈希"},
      {zh::txNonceTakenUnmined, "交易 {} 的 nonce 被别的交易用掉了，它不会上链"},
      {zh::txRemovedByReorg, "⚠ 交易 {} 上链后被链重组移除了"},
      // keystore
      {zh::keysFileUnsealFailed,
       "keys.dat 无法解密（只能由导入它的同一个 Windows 用户在这台电脑上打开）。请重新导入私钥。"},
      {zh::keysFileInvalid, "keys.dat 内容无效，请重新导入私钥"},
      {zh::walletLoaded, "已载入钱包 {}"},
      {zh::sealFailed, "加密保存失败：{}"},
      {zh::walletImported, "已导入钱包 {}（私钥已加密保存到 keys.dat）"},
      {zh::keyDeleted, "已删除本机保存的私钥（keys.dat）"},
      // mining/job, mining/job_loop
      {zh::jobHeaderMismatch, "合约返回的 jobHeader 与本地计算不一致，已停止（防止白挖）"},
      {zh::jobReadFailed, "读取任务失败：{}（会自动重试）"},
      {zh::jobHeaderCheckFailed, "合约 jobHeader 校验失败"},
      {zh::jobAnnounced, "任务：第 {} 轮（epoch），最低难度 {}，本轮奖励 {} CAIRN"},
      // mining/worker
      {zh::statusIdle, "待机"},
      {zh::statusPaused, "暂停：BNB 不够付 gas"},
      {zh::statusPriceHigh, "暂停：gas 价格超过上限"},
      {zh::statusWaitingForJob, "等待任务…"},
      {zh::statusOpening, "初始化显卡、编译内核…"},
      {zh::statusSelfTesting, "显卡自检中（对照官方测试向量）…"},
      {zh::statusBuildingTable, "生成第 {} 轮挖矿表（约 2GB）…"},
      {zh::statusCapReached, "本轮已达提交上限，等下一轮"},
      {zh::statusMining, "挖矿中"},
      {zh::statusCannotMine, "已停止：{}"},
      {zh::statusFailedTooOften, "出错停止"},
      {zh::statusRetrying, "出错，稍后重试"},
      {zh::statusUntrusted, "已停止（结果不可信）"},
      {zh::statusTooHot, "过热停机，降温后自动恢复"},
      // mining/worker_task
      {zh::tableBuilt, "显卡 {}：第 {} 轮挖矿表生成完成（{:.1f} 秒），CPU 抽查一致"},
      {zh::solutionsOverflowed, "显卡 {}：{} 个解超出缓冲区未提交（难度太低）"},
      {zh::solutionFailedCheck, "显卡给出的解 nonce {:#x} 没通过 CPU 复核"},
      {zh::submitQueueFull, "提交队列已满，丢弃多余的解（难度偏低）"},
      {zh::cardCannotMine, "显卡 {} 无法挖矿：{}"},
      {zh::cardFailedTooOften, "显卡 {} 连续出错 5 次，已停止：{}"},
      {zh::cardRebuilding, "显卡 {} 出错：{}；{} 后重建（第 {}/5 次）"},
      {zh::noCardFound, "找不到显卡：{}"},
      {zh::integratedCardSkipped, "跳过集成显卡 {}（已有独立显卡）"},
      {zh::cardFound, "发现显卡 {}：{}（显存 {:.1f} GB）"},
      {zh::noDiscreteCard, "没有可用的独立显卡"},
      // mining/gpu_checks
      {zh::checkStopped, "已停止"},
      {zh::vectorMismatch, "测试向量 {} 不一致"},
      {zh::selfTestPassed, "显卡 {} 自检：{} 个官方测试向量全部与 CPU 参考一致"},
      {zh::tableElementMismatch, "表元素 {} 与 CPU 参考不一致"},
      {zh::hitMismatch, "nonce {} 的 hit 与 CPU 参考不一致"},
      {zh::cardUntrusted,
       "❌ 显卡 {}（{}）计算结果与 CPU "
       "参考不一致：{}。这张卡已停止挖矿，不会提交任何结果。请更新显卡驱动后重启程序。"},
      // mining/health
      {zh::sensorsFrom, "显卡 {} 的温度、功耗和风扇读数来自 {}"},
      {zh::sensorsMissing, "显卡 {} 读不到温度、功耗和风扇（{}）"},
      {zh::noSensorFound, "没有找到它的传感器"},
      {zh::sensorReasonSeparator, "；"},
      {zh::tooHotLowered, "显卡 {} 温度 {:.0f}°C，超过上限 {}°C：降低负载"},
      {zh::limitOffRestored, "显卡 {}：温度上限已关闭，恢复负载"},
      {zh::cooledRestored, "显卡 {} 温度回落到 {:.0f}°C：恢复负载"},
      {zh::tooHotStopped, "显卡 {} 温度 {:.0f}°C，超过停机温度 {}°C：停止计算，降到 {}°C 以下再恢复"},
      {zh::stopOffStarted, "显卡 {}：停机温度已关闭，恢复计算"},
      {zh::cooledStarted, "显卡 {} 温度回落到 {:.0f}°C：恢复计算"},
      // mining/submit
      {zh::epochCapReached,
       "第 {} 轮已提交 {} 个证明，达到上限（每轮目标 {} 个 ×5），本轮不再提交，显卡等下一轮（省 gas 和电）"},
      {zh::windowClosedDropped, "第 {} 轮的提交窗口已关闭，这个解不发送（不花 gas）"},
      {zh::precheckRefused, "预检未通过，不发送（不花 gas）：{}"},
      {zh::windowClosedWhileQueued, "第 {} 轮的提交窗口在排队等上一笔交易时关闭了，这个解不发送（不花 gas）"},
      {zh::submitFailed, "提交失败：{}"},
      {zh::proofReverted, "❌ 证明交易被回滚：{}"},
      {zh::proofMined, "✅ 证明已上链：第 {} 轮，难度 {}，gas {}，交易 {}"},
      {zh::proofRemoved, "⚠ 第 {} 轮的证明被链重组移除，已从上链计数中撤回：交易 {}"},
      {zh::removedProofTooLate, "第 {} 轮的提交窗口已关闭，被移除的证明不再重发"},
      // mining/gas_monitor
      {zh::gasPaused,
       "⚠ BNB 不够付一次提交的 gas（有 {} BNB，一次需要约 {} BNB）。挖矿已暂停，往 {} 充 BNB（BNB Chain / "
       "BEP20）后会自动继续。"},
      {zh::gasResumed, "BNB 已到账（{} BNB），继续挖矿"},
      {zh::gasPriceHighPaused,
       "⚠ 节点报的 gas 价格 {} gwei 超过上限 {} gwei。挖矿已暂停，不按这个价格发交易；"
       "价格回到上限以内后会自动继续（上限可在挖矿设置里改）。"},
      {zh::gasPriceResumed, "gas 价格回到 {} gwei（上限 {} gwei），继续挖矿"},
      // mining/epoch_open
      {zh::epochOpening, "第 {} 轮已经开始，没人开启，由本机发交易开启（约 0.00001 BNB gas）"},
      {zh::epochOpened, "已开启第 {} 轮，交易 {}"},
      {zh::epochOpenReverted, "交易被回滚 {}"},
      {zh::epochOpenFailed, "开启第 {} 轮失败：{}；{} 后重试"},
      // rewards
      {zh::unclaimedFound, "发现 {} 个之前挖到、还没领取的轮次"},
      {zh::rewardSucceeded, "✅ {}"},
      {zh::claimBusy, "正在领取，请稍等"},
      {zh::nothingToClaim, "暂时没有可以领取的轮次（每轮结束后还要等 10 分钟宽限期）"},
      {zh::claimWouldFail, "领取会失败（{}），没有发交易"},
      {zh::claimReverted, "领取交易被回滚：{}"},
      {zh::claimDone, "已领取 {} 个轮次，+{} CAIRN 记入你的 TicketVault 账户（可点“提币到钱包”），交易 {}"},
      {zh::withdrawBusy, "正在处理另一笔交易，请稍等"},
      {zh::nothingToWithdraw, "TicketVault 里没有可提的 CAIRN（先点“领取”）"},
      {zh::withdrawWouldFail, "提币会失败（{}），没有发交易"},
      {zh::withdrawReverted, "提币交易被回滚：{}"},
      {zh::withdrawDone, "已提 {} CAIRN 到你的钱包 {}，交易 {}"},
      {zh::autoClaiming, "自动领取：{} 个已结束的轮次"},
      {zh::autoClaimFailed, "自动领取失败：{}（稍后重试）"},
      // console
      {zh::metricsListening, "指标监听已开：http://{}/metrics"},
      {zh::metricsListenFailed, "⚠ 指标监听地址 {} 无法使用（端口被占用或不是本机地址）"},
      {zh::portTaken, "端口 {} 被占用（可能已经开着一个挖矿器），直接打开网页。"},
      {zh::badRequest, "请求格式错误"},
      {zh::requestTooLarge, "请求太大"},
      {zh::notJsonObject, "不是 JSON 对象"},
      {zh::keyNotText, "key 不是文本"},
      {zh::settingsInvalid, "设置格式不对"},
      {zh::chainUnreachable, "连不上 BNB Chain：{}"},
      {zh::importKeyFirst, "请先导入私钥"},
      {zh::noCardAvailable, "没有可用显卡：{}"},
      {zh::miningStarted, "开始挖矿：收益地址 = 付 gas 地址 = {}，每轮目标 {} 个证明"},
      {zh::stopPressed, "你点了停止"},
      // pow
      {zh::vectorsUnreadable, "参考向量文件无法解析"},
      {zh::difficultyInvalid, "难度 {} 无效"},
      // gpu
      {zh::openclMissing, "找不到 OpenCL.dll：请安装/更新 NVIDIA 或 AMD 显卡驱动"},
      {zh::openclFunctionMissing, "OpenCL.dll 缺少函数 {}，请更新显卡驱动"},
      {zh::noOpenclPlatform, "没有找到 OpenCL 平台，请安装/更新 NVIDIA 或 AMD 显卡驱动"},
      {zh::noOpenclCard, "OpenCL 里没有找到显卡"},
      {zh::memoryTooSmall, "显存不够：挖矿表需要 {:.2f} GB，这张卡只有 {:.2f} GB（需要 4GB 以上显存）"},
      {zh::createKernelFailed, "clCreateKernel({}) 错误 {}"},
      {zh::createProgramFailed, "clCreateProgramWithSource 错误 {}"},
      {zh::kernelBuildFailed, "显卡编译内核失败 ({})：{}"},
      {zh::createContextFailed, "clCreateContext 错误 {}"},
      {zh::createQueueFailed, "clCreateCommandQueue 错误 {}"},
      {zh::allocationFailed,
       "显存分配失败（{} 字节，OpenCL 错误 {}）。请关闭浏览器硬件加速/游戏等占显存的程序"},
      {zh::stepFailed, "{} 失败（OpenCL 错误 {}）"},
      {zh::stepLaunch, "启动内核"},
      {zh::stepReadTable, "读回表"},
      {zh::stepReadResults, "读回结果"},
      {zh::stepClearCount, "清零计数"},
      {zh::stepReadCount, "读回计数"},
      {zh::stepReadNonces, "读回 nonce"},
      // gpu
      {zh::libraryMissing, "没有 {}"},
      {zh::libraryTooOld, "{} 版本太旧"},
      {zh::nvmlNoReading, "NVML 读不出这张卡的数据"},
      {zh::nvmlInitFailed, "NVML 初始化失败（{}）"},
      {zh::adlNoReading, "ADL 读不出这张卡的数据"},
      {zh::adlInitFailed, "ADL 初始化失败（{}）"},
      {zh::adlNoCards, "ADL 没有列出显卡"},
      {zh::adlNoCardList, "ADL 读不出显卡列表"},
      {zh::hwmonNoReading, "hwmon 读不出这张卡的数据"},
      {zh::hwmonNoFiles, "没有显卡的 hwmon 传感器文件"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
  // changed text. The views are equal only when length and bytes both match, so a trailing space
  // or a missing newline fails too.
  for (const Pinned& row : rows) EXPECT_EQ(row.text, row.expected);
}

// Fills a selection of the templates with sample arguments and checks the finished sentence. The
// raw comparison above cannot show how a placeholder renders its value; the samples here cover
// rounding, hexadecimal, a negative number and one table text placed inside another.
TEST(MessagesZh, TheirPlaceholdersGiveTheSentencesUsersSee) {
  // Pairs a formatted result with the full sentence it must equal.
  struct Case {
    // Owns its characters, unlike the other member: fmt::format returns a temporary string, and a
    // view of it would dangle as soon as the row was initialised.
    std::string got;
    // A literal with the sample values already written in, so a view is enough.
    std::string_view expected;
  };
  // The values are picked for how they print. 250.0 / 100.0 is exactly 2.5, and {:.0f} rounds that
  // tie to the even digit, giving 2%. 91.6 becomes 92, and 15.98 under {:.1f} becomes 16.0,
  // keeping its zero. 255u under {:#x} becomes 0xff, prefix included. The gwei prices go in as
  // strings, so their two decimals come from the caller and not from the template. The stepFailed
  // row puts another table text, stepReadCount, into the first placeholder, and the space after it
  // comes from the stepFailed template.
  const Case cases[] = {
      {fmt::format(zh::banner, "1.4.0"), "Lodestake $CAIRN 显卡挖矿器 v1.4.0（BNB Smart Chain，Solo）\n"},
      {fmt::format(zh::consoleAddress, 8789), "网页控制台：http://127.0.0.1:8789   关闭本窗口即停止挖矿。\n"},
      {fmt::format(zh::chainConnected, "0xAbC", 3600, 600, 16777216, 250.0 / 100.0),
       "已连接 BNB Chain：QuarryPit 0xAbC，每轮 3600 秒，宽限 600 秒，表大小 16777216，挖矿手续费 2%"},
      {fmt::format(zh::claimDone, 3, "1.5", "0xab"),
       "已领取 3 个轮次，+1.5 CAIRN 记入你的 TicketVault 账户（可点“提币到钱包”），交易 0xab"},
      {fmt::format(zh::solutionFailedCheck, 255u), "显卡给出的解 nonce 0xff 没通过 CPU 复核"},
      {fmt::format(zh::tooHotLowered, 1, 91.6, 85), "显卡 1 温度 92°C，超过上限 85°C：降低负载"},
      {fmt::format(zh::cardFound, 0, "gfx1030", 15.98), "发现显卡 0：gfx1030（显存 16.0 GB）"},
      {fmt::format(zh::stepFailed, zh::stepReadCount, -5), "读回计数 失败（OpenCL 错误 -5）"},
      {fmt::format(zh::statusCannotMine, "显存不够"), "已停止：显存不够"},
      {fmt::format(zh::gasPriceAboveCeiling, "5000.00", "10.00"),
       "节点报的 gas 价格 5000.00 gwei 超过上限 10.00 gwei，这笔交易没有发送（不花 gas）"},
  };
  // Every sentence was already formatted while the array was built, so this loop only compares,
  // and a mismatch in one row does not keep the later ones from being checked.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}
