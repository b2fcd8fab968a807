// SPDX-License-Identifier: MIT
pragma solidity 0.8.37;

import "./Errors.sol";
import "./AutolykosHit.sol";
import "./TicketVault.sol";

/// Mining contract: hourly-style epochs from `genesis`, each opened by anyone once it has begun;
/// proofs of work are checked on chain and credited by their difficulty; after an epoch and its
/// grace have passed, each miner claims its share of the epoch's reward into the ledger.
/// Placed at a fixed address without a constructor run, so every parameter lives in storage.
contract QuarryPit {
    bytes32 private constant JOB_DOMAIN = keccak256("Lodestake.v2.job");
    uint256 private constant MAX_DIFFICULTY = 1 << 128;
    uint256 private constant BPS = 10_000;
    // The minimum difficulty moves at most by this factor from one opened epoch to the next.
    uint256 private constant MAX_STEP = 4;

    struct Config {
        address token;
        address lots;
        uint64 genesis;
        uint64 epochLength;
        uint64 submissionGrace;
        uint32 tableSize;
        uint256 minDifficultyFloor;
        uint64 targetSubmissions;
        uint64 feeBps;
        uint256 rewardPerEpoch;
    }

    struct EpochState {
        bytes32 challenge;
        uint256 minDiff;
        uint256 totalWork;
        uint256 submissions;
        uint256 reward;
        bool opened;
    }

    address public operator;
    address public token;
    address public lots;
    uint64 public genesis;
    uint64 public epochLength;
    uint64 public submissionGrace;
    uint32 public tableSize;
    uint256 public minDifficultyFloor;
    uint64 public targetSubmissions;
    uint64 public feeBps;
    uint256 public rewardPerEpoch;
    bool public started;
    uint256 public lastOpenedEpoch;

    mapping(uint256 => EpochState) private epochs;
    mapping(uint256 => mapping(address => uint256)) public workOf;
    mapping(uint256 => mapping(address => bool)) public claimed;
    mapping(bytes32 => bool) private solutionSeen;

    event EpochOpened(uint256 indexed epoch, bytes32 challenge, uint256 minDiff, uint256 reward);
    event SolutionAccepted(uint256 indexed epoch, address indexed beneficiary, uint64 nonce, uint256 difficulty);
    event RewardClaimed(uint256 indexed epoch, address indexed beneficiary, uint256 amount, uint256 fee);

    /// One-time set-up by the operator; a genesis of 0 means the current block time.
    function initialise(Config calldata c) external {
        if (operator != address(0)) revert AlreadyInitialised();
        if (c.epochLength == 0 || c.tableSize == 0 || c.minDifficultyFloor == 0 || c.feeBps > BPS) {
            revert InvalidParameter();
        }
        operator = msg.sender;
        token = c.token;
        lots = c.lots;
        genesis = c.genesis == 0 ? uint64(block.timestamp) : c.genesis;
        epochLength = c.epochLength;
        submissionGrace = c.submissionGrace;
        tableSize = c.tableSize;
        minDifficultyFloor = c.minDifficultyFloor;
        targetSubmissions = c.targetSubmissions;
        feeBps = c.feeBps;
        rewardPerEpoch = c.rewardPerEpoch;
    }

    /// The operator starts mining; the epoch under way is opened at once so miners have a job.
    function start() external {
        if (msg.sender != operator) revert NotAuthorised();
        if (started) revert AlreadyInitialised();
        started = true;
        open(currentEpoch());
    }

    /// Opens the epoch under way by block time; it must be later than the last opened one.
    function openEpoch() external {
        if (!started) revert NotStarted();
        uint256 e = currentEpoch();
        if (e <= lastOpenedEpoch) revert EpochOutOfRange();
        open(e);
    }

    function submit(uint256 epoch, address beneficiary, uint16 tip, uint64 nonce, uint256 difficulty) external {
        if (!started) revert NotStarted();
        if (epoch > lastOpenedEpoch) revert EpochOutOfRange();
        EpochState storage s = epochs[epoch];
        if (!s.opened) revert EpochNotOpen();
        if (block.timestamp >= claimTime(epoch)) revert SubmissionWindowClosed();
        if (difficulty < s.minDiff || difficulty > MAX_DIFFICULTY) revert DifficultyOutOfRange();
        if (tip != 0) revert InvalidTip();
        if (beneficiary == address(0)) revert ZeroBeneficiary();
        bytes32 key = keccak256(abi.encode(epoch, beneficiary, nonce));
        if (solutionSeen[key]) revert DuplicateSolution();

        bytes32 h = AutolykosHit.hit(jobHeader(epoch, beneficiary, tip, difficulty), nonce, uint32(epoch), tableSize);
        if (uint256(h) >= type(uint256).max / difficulty) revert InsufficientWork();

        solutionSeen[key] = true;
        workOf[epoch][beneficiary] += difficulty;
        s.totalWork += difficulty;
        s.submissions += 1;
        emit SolutionAccepted(epoch, beneficiary, nonce, difficulty);
    }

    /// Books the beneficiary's share of each listed epoch, less the fee, into the ledger.
    /// The fee is booked to the operator.
    function claimMany(uint256[] calldata epochList, address beneficiary) external {
        if (beneficiary == address(0)) revert ZeroBeneficiary();
        if (epochList.length == 0) revert NothingToClaim();
        uint256 total;
        uint256 fees;
        for (uint256 k = 0; k < epochList.length; ++k) {
            uint256 e = epochList[k];
            if (e > lastOpenedEpoch || block.timestamp < claimTime(e)) revert EpochNotFinal();
            if (claimed[e][beneficiary]) revert AlreadyClaimed();
            uint256 gross = grossShare(e, beneficiary);
            if (gross == 0) revert NothingToClaim();
            claimed[e][beneficiary] = true;
            uint256 fee = gross * feeBps / BPS;
            total += gross - fee;
            fees += fee;
            emit RewardClaimed(e, beneficiary, gross - fee, fee);
        }
        TicketVault(lots).credit(beneficiary, total);
        if (fees != 0) TicketVault(lots).credit(operator, fees);
    }

    function epochState(uint256 epoch)
        external
        view
        returns (bytes32 challenge, uint256 minDiff, uint256 totalWork, uint256 submissions, uint256 reward)
    {
        EpochState storage s = epochs[epoch];
        return (s.challenge, s.minDiff, s.totalWork, s.submissions, s.reward);
    }

    /// The 32-byte message every hash of a proof for these arguments is computed over.
    function jobHeader(uint256 epoch, address beneficiary, uint16 tip, uint256 difficulty)
        public
        view
        returns (bytes32)
    {
        return keccak256(
            abi.encode(
                JOB_DOMAIN, block.chainid, address(this), epoch, epochs[epoch].challenge, beneficiary, tip, difficulty
            )
        );
    }

    /// The beneficiary's unclaimed share of the epoch's reward, after the fee.
    function pendingReward(uint256 epoch, address beneficiary) external view returns (uint256) {
        if (claimed[epoch][beneficiary]) return 0;
        uint256 gross = grossShare(epoch, beneficiary);
        return gross - gross * feeBps / BPS;
    }

    /// Local-chain only, for the operator: books `work` for `miner` in each listed epoch as one
    /// accepted proof would, so tests can set up many claimable epochs without mining each one
    /// (one proof costs about a million gas; this about 90,000 per epoch). Epochs up to the last
    /// opened one are accepted; a skipped epoch gets the reward it would have had, but stays
    /// closed to proofs. Claims then take the ordinary road through `claimMany`.
    function seedWork(uint256[] calldata epochList, address miner, uint256 work) external {
        if (msg.sender != operator) revert NotAuthorised();
        if (!started) revert NotStarted();
        if (miner == address(0)) revert ZeroBeneficiary();
        if (work == 0 || work > MAX_DIFFICULTY) revert InvalidParameter();
        for (uint256 k = 0; k < epochList.length; ++k) {
            uint256 e = epochList[k];
            if (e > lastOpenedEpoch) revert EpochOutOfRange();
            EpochState storage s = epochs[e];
            if (s.reward == 0) s.reward = rewardPerEpoch;
            workOf[e][miner] += work;
            s.totalWork += work;
            s.submissions += 1;
        }
    }

    /// Local-chain only: the hit function the proofs are checked with, for tests against the
    /// reference vectors.
    function hitFor(bytes32 msgHash, uint64 nonce, uint32 height, uint32 n) external view returns (bytes32) {
        if (n == 0) revert InvalidParameter();
        return AutolykosHit.hit(msgHash, nonce, height, n);
    }

    function currentEpoch() private view returns (uint256) {
        if (block.timestamp < genesis) revert NotStarted();
        return (block.timestamp - genesis) / epochLength;
    }

    /// End of the epoch plus the grace: submissions close and claims open at this time.
    function claimTime(uint256 epoch) private view returns (uint256) {
        return uint256(genesis) + (epoch + 1) * epochLength + submissionGrace;
    }

    function grossShare(uint256 epoch, address beneficiary) private view returns (uint256) {
        EpochState storage s = epochs[epoch];
        if (s.totalWork == 0) return 0;
        return s.reward * workOf[epoch][beneficiary] / s.totalWork;
    }

    function open(uint256 e) private {
        EpochState storage prev = epochs[lastOpenedEpoch];
        uint256 minDiff = prev.opened ? nextMinDifficulty(prev.minDiff, prev.submissions) : minDifficultyFloor;
        bytes32 challenge = keccak256(abi.encode(blockhash(block.number - 1), block.prevrandao, e, address(this)));
        EpochState storage s = epochs[e];
        s.challenge = challenge;
        s.minDiff = minDiff;
        s.reward = rewardPerEpoch;
        s.opened = true;
        lastOpenedEpoch = e;
        emit EpochOpened(e, challenge, minDiff, rewardPerEpoch);
    }

    /// Scales the minimum difficulty by submissions / target, at most MAX_STEP either way,
    /// kept between the floor and 2^128.
    function nextMinDifficulty(uint256 previous, uint256 submissions) private view returns (uint256) {
        if (targetSubmissions == 0) return previous;
        uint256 d = previous * submissions / targetSubmissions;
        uint256 low = previous / MAX_STEP;
        uint256 high = previous * MAX_STEP;
        if (d < low) d = low;
        if (d > high) d = high;
        if (d < minDifficultyFloor) d = minDifficultyFloor;
        if (d > MAX_DIFFICULTY) d = MAX_DIFFICULTY;
        return d;
    }
}
