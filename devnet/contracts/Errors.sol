// SPDX-License-Identifier: MIT
pragma solidity 0.8.37;

// The reverts the miner names for its user; their selectors are what it matches in revert data.
error NotStarted();
error EpochOutOfRange();
error EpochNotOpen();
error SubmissionWindowClosed();
error DifficultyOutOfRange();
error InvalidTip();
error ZeroBeneficiary();
error DuplicateSolution();
error InsufficientWork();
error EpochNotFinal();
error AlreadyClaimed();
error NothingToClaim();
error InsufficientProgress();
error ZeroAmount();

// Set-up and token plumbing of the local chain; the miner never meets these.
error AlreadyInitialised();
error NotAuthorised();
error InvalidParameter();
error InsufficientBalance();
error InsufficientAllowance();
