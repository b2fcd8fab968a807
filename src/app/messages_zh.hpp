#pragma once
// Every text the program shows its user, in one table: log lines, error texts, worker statuses
// and the console window's lines. The program speaks Chinese; code names a text here and never
// writes one out, so a text is changed in one place and tests compare names, not sentences.
// Texts with placeholders are {fmt} format strings, checked at compile time where they are used
// (fmt::format(zh::x, ...), Log::logf(zh::x, ...)). Header only, so that gpu and pow, which do not
// link the app library, name their texts from it too.

#include <string_view>

namespace cairn::zh {

// The console window and the program's start and end (cairnrig). Written to standard output,
// so each ends with its line feed.
inline constexpr std::string_view banner = "Lodestake $CAIRN 显卡挖矿器 v{}（BNB Smart Chain，Solo）\n";
inline constexpr std::string_view consoleAddress =
    "网页控制台：http://127.0.0.1:{}   关闭本窗口即停止挖矿。\n";
inline constexpr std::string_view testModeEndpoint = "⚠ 测试模式：使用 CAIRN_RPC={}";
inline constexpr std::string_view exited = "已退出";

// Binding to the chain at start-up, retried every 10 s (cairnrig/chain_init).
inline constexpr std::string_view chainConnected =
    "已连接 BNB Chain：QuarryPit {}，每轮 {} 秒，宽限 {} 秒，表大小 {}，挖矿手续费 {:.0f}%";
inline constexpr std::string_view chainConnectFailed =
    "连接 BNB Chain 失败：{}（10 秒后重试；国内网络可在同目录建 proxy.txt 写代理地址）";

// The program's own state: the log, the session, the settings file (app).
inline constexpr std::string_view fileWriteFailed = "⚠ 写入 {} 失败：{}";
/// A member of config.json of the wrong type or outside its range: its name, and the default it
/// keeps instead as config.json writes it.
inline constexpr std::string_view settingFellBack = "⚠ config.json 里的 {} 无效，已改用默认值 {}";
/// Kept on the console while cairnrig-log.txt takes no record; the placeholder is the system's reason.
inline constexpr std::string_view recordFileUnwritable =
    "⚠ 交易记录写不进 cairnrig-log.txt（{}），这期间的交易没有记进文件，请检查磁盘空间";
inline constexpr std::string_view miningStopped = "已停止挖矿：{}";
/// Marks a log text cut short.
inline constexpr std::string_view cutMark = "…";

// The JSON-RPC client, its endpoints and the quantities read through it (chain/http_client,
// chain/rpc, chain/rpc_setup, chain/reads).
inline constexpr std::string_view usingProxy = "使用代理 {}";
inline constexpr std::string_view usingRpcFile = "使用 rpc.txt 里的节点（{} 个）";
/// rpc.txt or proxy.txt whose bytes are no text the program reads; the placeholder is its name.
inline constexpr std::string_view userFileNotText =
    "⚠ 已忽略 {}：读不懂它的编码。请用记事本打开，“另存为”时编码选 UTF-8，再重新启动程序";
inline constexpr std::string_view nodeHttpStatus = "节点返回异常 (HTTP {})";
inline constexpr std::string_view nodeAnswerTooLarge = "节点返回异常：响应超过 {} MiB";
inline constexpr std::string_view noNodeAvailable = "没有可用的节点";
inline constexpr std::string_view nodeNumberNotHex = "节点返回的数值不是十六进制";
inline constexpr std::string_view nodeNumberTooWide = "节点返回的数值超过 256 位";
inline constexpr std::string_view nodeResultNotObject = "节点返回异常：查询结果既不是对象也不是 null";
inline constexpr std::string_view nodeDataNotHex = "节点返回的数据不是有效的十六进制";
inline constexpr std::string_view noBlock = "读不到区块";
inline constexpr std::string_view nodeNumberLeadingZeros = "节点返回的数值带多余的前导零";
inline constexpr std::string_view nodeGasPriceZero = "节点返回的 gas 价格为 0";

// The binding check: is the node BNB Smart Chain with our contracts (chain/binding).
/// Put before the error of the first read.
inline constexpr std::string_view chainNodeUnreachable = "连不上 BNB Chain 节点：";
inline constexpr std::string_view wrongChainId = "节点的链 ID 是 {}，不是 BNB Smart Chain (56)";
inline constexpr std::string_view contractsMismatch = "合约地址校验失败（token/lots 不匹配），已停止";
inline constexpr std::string_view contractParamsInvalid = "合约参数异常";

// Private keys as the user pastes them (chain/keys, chain/tx_sign).
inline constexpr std::string_view keyLength =
    "私钥应为 64 位十六进制（可带 0x）。注意：不是助记词，也不是钱包地址";
inline constexpr std::string_view keyNotHex = "私钥里有非十六进制字符";
inline constexpr std::string_view keyValueInvalid = "私钥数值无效";

// The transaction lane: why a transaction was not sent or not mined (chain/loaded_key, chain/tx_send).
inline constexpr std::string_view noKeyImported = "还没有导入私钥";
inline constexpr std::string_view walletSwitchedUnsent = "钱包已切换，这笔交易没有发送（不花 gas）";
inline constexpr std::string_view exitingUnsent = "程序正在退出，这笔交易没有发送（不花 gas）";
inline constexpr std::string_view windowClosedUnsent = "提交窗口已关闭，这笔交易没有发送（不花 gas）";
inline constexpr std::string_view receiptUnreadable = "节点返回的收据无法解析";
inline constexpr std::string_view nonceTaken =
    "⚠ 交易 nonce 被占用：这个私钥是否同时在别的矿机/钱包里使用？一台电脑一个私钥。";
inline constexpr std::string_view noBnbForGas = "BNB 余额不够付 gas，请往这个地址充一点 BNB";
inline constexpr std::string_view gasPriceAboveCeiling =
    "节点报的 gas 价格 {} gwei 超过上限 {} gwei，这笔交易没有发送（不花 gas）";
inline constexpr std::string_view txUnminedAtExit = "程序退出时交易 {} 还没有上链";
inline constexpr std::string_view txUnminedInTime = "交易 {} 3 分钟内没有上链";
inline constexpr std::string_view broadcastNotTaken = "节点没有收下交易：它的回答不是这笔交易的哈希";
inline constexpr std::string_view txNonceTakenUnmined = "交易 {} 的 nonce 被别的交易用掉了，它不会上链";
inline constexpr std::string_view txRemovedByReorg = "⚠ 交易 {} 上链后被链重组移除了";

// keys.dat: loading, importing and deleting the wallet key (keystore).
inline constexpr std::string_view keysFileUnsealFailed =
    "keys.dat 无法解密（只能由导入它的同一个 Windows 用户在这台电脑上打开）。请重新导入私钥。";
inline constexpr std::string_view keysFileInvalid = "keys.dat 内容无效，请重新导入私钥";
inline constexpr std::string_view walletLoaded = "已载入钱包 {}";
inline constexpr std::string_view sealFailed = "加密保存失败：{}";
inline constexpr std::string_view walletImported = "已导入钱包 {}（私钥已加密保存到 keys.dat）";
inline constexpr std::string_view keyDeleted = "已删除本机保存的私钥（keys.dat）";

// Jobs: reading the contract's job and checking its header (mining/job, mining/job_loop).
inline constexpr std::string_view jobHeaderMismatch =
    "合约返回的 jobHeader 与本地计算不一致，已停止（防止白挖）";
inline constexpr std::string_view jobReadFailed = "读取任务失败：{}（会自动重试）";
inline constexpr std::string_view jobHeaderCheckFailed = "合约 jobHeader 校验失败";
inline constexpr std::string_view jobAnnounced = "任务：第 {} 轮（epoch），最低难度 {}，本轮奖励 {} CAIRN";

// A worker's status as the console shows it (mining/worker).
inline constexpr std::string_view statusIdle = "待机";
inline constexpr std::string_view statusPaused = "暂停：BNB 不够付 gas";
inline constexpr std::string_view statusPriceHigh = "暂停：gas 价格超过上限";
inline constexpr std::string_view statusWaitingForJob = "等待任务…";
inline constexpr std::string_view statusOpening = "初始化显卡、编译内核…";
inline constexpr std::string_view statusSelfTesting = "显卡自检中（对照官方测试向量）…";
inline constexpr std::string_view statusBuildingTable = "生成第 {} 轮挖矿表（约 2GB）…";
inline constexpr std::string_view statusCapReached = "本轮已达提交上限，等下一轮";
inline constexpr std::string_view statusMining = "挖矿中";
inline constexpr std::string_view statusCannotMine = "已停止：{}";
inline constexpr std::string_view statusFailedTooOften = "出错停止";
inline constexpr std::string_view statusRetrying = "出错，稍后重试";
inline constexpr std::string_view statusUntrusted = "已停止（结果不可信）";
inline constexpr std::string_view statusTooHot = "过热停机，降温后自动恢复";

// A worker's life: finding cards, building tables, searching, rebuilding after errors
// (mining/worker_task).
inline constexpr std::string_view tableBuilt = "显卡 {}：第 {} 轮挖矿表生成完成（{:.1f} 秒），CPU 抽查一致";
inline constexpr std::string_view solutionsOverflowed = "显卡 {}：{} 个解超出缓冲区未提交（难度太低）";
inline constexpr std::string_view solutionFailedCheck = "显卡给出的解 nonce {:#x} 没通过 CPU 复核";
inline constexpr std::string_view submitQueueFull = "提交队列已满，丢弃多余的解（难度偏低）";
inline constexpr std::string_view cardCannotMine = "显卡 {} 无法挖矿：{}";
inline constexpr std::string_view cardFailedTooOften = "显卡 {} 连续出错 5 次，已停止：{}";
inline constexpr std::string_view cardRebuilding = "显卡 {} 出错：{}；{} 后重建（第 {}/5 次）";
inline constexpr std::string_view noCardFound = "找不到显卡：{}";
inline constexpr std::string_view integratedCardSkipped = "跳过集成显卡 {}（已有独立显卡）";
inline constexpr std::string_view cardFound = "发现显卡 {}：{}（显存 {:.1f} GB）";
inline constexpr std::string_view noDiscreteCard = "没有可用的独立显卡";

// The GPU's results held against the processor reference (mining/gpu_checks).
inline constexpr std::string_view checkStopped = "已停止";
inline constexpr std::string_view vectorMismatch = "测试向量 {} 不一致";
inline constexpr std::string_view selfTestPassed = "显卡 {} 自检：{} 个官方测试向量全部与 CPU 参考一致";
inline constexpr std::string_view tableElementMismatch = "表元素 {} 与 CPU 参考不一致";
inline constexpr std::string_view hitMismatch = "nonce {} 的 hit 与 CPU 参考不一致";
inline constexpr std::string_view cardUntrusted =
    "❌ 显卡 {}（{}）计算结果与 CPU "
    "参考不一致：{}。这张卡已停止挖矿，不会提交任何结果。请更新显卡驱动后重启程序。";

// Card health: where the sensor readings come from, and the temperature limit (mining/health).
inline constexpr std::string_view sensorsFrom = "显卡 {} 的温度、功耗和风扇读数来自 {}";
inline constexpr std::string_view sensorsMissing = "显卡 {} 读不到温度、功耗和风扇（{}）";
inline constexpr std::string_view noSensorFound = "没有找到它的传感器";
/// Between the reasons of several sensor libraries that could not be loaded.
inline constexpr std::string_view sensorReasonSeparator = "；";
inline constexpr std::string_view tooHotLowered = "显卡 {} 温度 {:.0f}°C，超过上限 {}°C：降低负载";
inline constexpr std::string_view limitOffRestored = "显卡 {}：温度上限已关闭，恢复负载";
inline constexpr std::string_view cooledRestored = "显卡 {} 温度回落到 {:.0f}°C：恢复负载";
inline constexpr std::string_view tooHotStopped =
    "显卡 {} 温度 {:.0f}°C，超过停机温度 {}°C：停止计算，降到 {}°C 以下再恢复";
inline constexpr std::string_view stopOffStarted = "显卡 {}：停机温度已关闭，恢复计算";
inline constexpr std::string_view cooledStarted = "显卡 {} 温度回落到 {:.0f}°C：恢复计算";

// Proofs sent to the mining contract, and what became of them (mining/submit).
inline constexpr std::string_view epochCapReached =
    "第 {} 轮已提交 {} 个证明，达到上限（每轮目标 {} 个 ×5），本轮不再提交，显卡等下一轮（省 gas 和电）";
inline constexpr std::string_view windowClosedDropped = "第 {} 轮的提交窗口已关闭，这个解不发送（不花 gas）";
inline constexpr std::string_view precheckRefused = "预检未通过，不发送（不花 gas）：{}";
inline constexpr std::string_view windowClosedWhileQueued =
    "第 {} 轮的提交窗口在排队等上一笔交易时关闭了，这个解不发送（不花 gas）";
inline constexpr std::string_view submitFailed = "提交失败：{}";
inline constexpr std::string_view proofReverted = "❌ 证明交易被回滚：{}";
inline constexpr std::string_view proofMined = "✅ 证明已上链：第 {} 轮，难度 {}，gas {}，交易 {}";
inline constexpr std::string_view proofRemoved = "⚠ 第 {} 轮的证明被链重组移除，已从上链计数中撤回：交易 {}";
inline constexpr std::string_view removedProofTooLate = "第 {} 轮的提交窗口已关闭，被移除的证明不再重发";

// The BNB balance against the gas of one proof, and the gas price against its ceiling
// (mining/gas_monitor).
inline constexpr std::string_view gasPaused =
    "⚠ BNB 不够付一次提交的 gas（有 {} BNB，一次需要约 {} BNB）。挖矿已暂停，往 {} 充 BNB（BNB Chain / "
    "BEP20）后会自动继续。";
inline constexpr std::string_view gasResumed = "BNB 已到账（{} BNB），继续挖矿";
inline constexpr std::string_view gasPriceHighPaused =
    "⚠ 节点报的 gas 价格 {} gwei 超过上限 {} gwei。挖矿已暂停，不按这个价格发交易；"
    "价格回到上限以内后会自动继续（上限可在挖矿设置里改）。";
inline constexpr std::string_view gasPriceResumed = "gas 价格回到 {} gwei（上限 {} gwei），继续挖矿";

// Opening an epoch nobody opened (mining/epoch_open).
inline constexpr std::string_view epochOpening =
    "第 {} 轮已经开始，没人开启，由本机发交易开启（约 0.00001 BNB gas）";
inline constexpr std::string_view epochOpened = "已开启第 {} 轮，交易 {}";
inline constexpr std::string_view epochOpenReverted = "交易被回滚 {}";
inline constexpr std::string_view epochOpenFailed = "开启第 {} 轮失败：{}；{} 后重试";

// Claiming rewards and withdrawing them, by hand and automatically (rewards).
inline constexpr std::string_view unclaimedFound = "发现 {} 个之前挖到、还没领取的轮次";
inline constexpr std::string_view rewardSucceeded = "✅ {}";
inline constexpr std::string_view claimBusy = "正在领取，请稍等";
inline constexpr std::string_view nothingToClaim = "暂时没有可以领取的轮次（每轮结束后还要等 10 分钟宽限期）";
inline constexpr std::string_view claimWouldFail = "领取会失败（{}），没有发交易";
inline constexpr std::string_view claimReverted = "领取交易被回滚：{}";
inline constexpr std::string_view claimDone =
    "已领取 {} 个轮次，+{} CAIRN 记入你的 TicketVault 账户（可点“提币到钱包”），交易 {}";
inline constexpr std::string_view withdrawBusy = "正在处理另一笔交易，请稍等";
inline constexpr std::string_view nothingToWithdraw = "TicketVault 里没有可提的 CAIRN（先点“领取”）";
inline constexpr std::string_view withdrawWouldFail = "提币会失败（{}），没有发交易";
inline constexpr std::string_view withdrawReverted = "提币交易被回滚：{}";
inline constexpr std::string_view withdrawDone = "已提 {} CAIRN 到你的钱包 {}，交易 {}";
inline constexpr std::string_view autoClaiming = "自动领取：{} 个已结束的轮次";
inline constexpr std::string_view autoClaimFailed = "自动领取失败：{}（稍后重试）";

// The web console's answers and the actions it logs (console).
inline constexpr std::string_view metricsListening = "指标监听已开：http://{}/metrics";
inline constexpr std::string_view metricsListenFailed =
    "⚠ 指标监听地址 {} 无法使用（端口被占用或不是本机地址）";
inline constexpr std::string_view portTaken = "端口 {} 被占用（可能已经开着一个挖矿器），直接打开网页。";
inline constexpr std::string_view badRequest = "请求格式错误";
inline constexpr std::string_view requestTooLarge = "请求太大";
inline constexpr std::string_view notJsonObject = "不是 JSON 对象";
inline constexpr std::string_view keyNotText = "key 不是文本";
inline constexpr std::string_view settingsInvalid = "设置格式不对";
inline constexpr std::string_view chainUnreachable = "连不上 BNB Chain：{}";
inline constexpr std::string_view importKeyFirst = "请先导入私钥";
inline constexpr std::string_view noCardAvailable = "没有可用显卡：{}";
inline constexpr std::string_view miningStarted = "开始挖矿：收益地址 = 付 gas 地址 = {}，每轮目标 {} 个证明";
inline constexpr std::string_view stopPressed = "你点了停止";

// The processor reference and its vectors (pow).
inline constexpr std::string_view vectorsUnreadable = "参考向量文件无法解析";
inline constexpr std::string_view difficultyInvalid = "难度 {} 无效";

// OpenCL: loading the driver, finding cards, opening a device and its steps (gpu).
inline constexpr std::string_view openclMissing = "找不到 OpenCL.dll：请安装/更新 NVIDIA 或 AMD 显卡驱动";
inline constexpr std::string_view openclFunctionMissing = "OpenCL.dll 缺少函数 {}，请更新显卡驱动";
inline constexpr std::string_view noOpenclPlatform =
    "没有找到 OpenCL 平台，请安装/更新 NVIDIA 或 AMD 显卡驱动";
inline constexpr std::string_view noOpenclCard = "OpenCL 里没有找到显卡";
inline constexpr std::string_view memoryTooSmall =
    "显存不够：挖矿表需要 {:.2f} GB，这张卡只有 {:.2f} GB（需要 4GB 以上显存）";
inline constexpr std::string_view createKernelFailed = "clCreateKernel({}) 错误 {}";
inline constexpr std::string_view createProgramFailed = "clCreateProgramWithSource 错误 {}";
inline constexpr std::string_view kernelBuildFailed = "显卡编译内核失败 ({})：{}";
inline constexpr std::string_view createContextFailed = "clCreateContext 错误 {}";
inline constexpr std::string_view createQueueFailed = "clCreateCommandQueue 错误 {}";
inline constexpr std::string_view allocationFailed =
    "显存分配失败（{} 字节，OpenCL 错误 {}）。请关闭浏览器硬件加速/游戏等占显存的程序";
/// A failed device step: the step's name below, then OpenCL's status.
inline constexpr std::string_view stepFailed = "{} 失败（OpenCL 错误 {}）";
inline constexpr std::string_view stepLaunch = "启动内核";
inline constexpr std::string_view stepReadTable = "读回表";
inline constexpr std::string_view stepReadResults = "读回结果";
inline constexpr std::string_view stepClearCount = "清零计数";
inline constexpr std::string_view stepReadCount = "读回计数";
inline constexpr std::string_view stepReadNonces = "读回 nonce";

// Card sensors through NVML, ADL or hwmon (gpu).
inline constexpr std::string_view libraryMissing = "没有 {}";
inline constexpr std::string_view libraryTooOld = "{} 版本太旧";
inline constexpr std::string_view nvmlNoReading = "NVML 读不出这张卡的数据";
inline constexpr std::string_view nvmlInitFailed = "NVML 初始化失败（{}）";
inline constexpr std::string_view adlNoReading = "ADL 读不出这张卡的数据";
inline constexpr std::string_view adlInitFailed = "ADL 初始化失败（{}）";
inline constexpr std::string_view adlNoCards = "ADL 没有列出显卡";
inline constexpr std::string_view adlNoCardList = "ADL 读不出显卡列表";
inline constexpr std::string_view hwmonNoReading = "hwmon 读不出这张卡的数据";
inline constexpr std::string_view hwmonNoFiles = "没有显卡的 hwmon 传感器文件";

}  // namespace cairn::zh
