'use strict';
// The functions and events of the local chain's contracts that the rigs call or cause, written
// out from devnet/contracts, not taken from the program.
const { ethers } = require('./ethers.cjs');

const mining = new ethers.Interface([
  'function submit(uint256 epoch, address beneficiary, uint16 tip, uint64 nonce, uint256 difficulty)',
  'function claimMany(uint256[] epochList, address beneficiary)',
  'function openEpoch()',
  'event SolutionAccepted(uint256 indexed epoch, address indexed beneficiary, uint64 nonce, uint256 difficulty)',
  'event RewardClaimed(uint256 indexed epoch, address indexed beneficiary, uint256 amount, uint256 fee)',
]);
const lots = new ethers.Interface([
  'function withdraw(uint256 amount, address recipient)',
  'event Withdrawn(address indexed account, address indexed recipient, uint256 amount)',
]);

/// The call a transaction's input makes: { name, args } or null when it is none of the above.
function callOf(to, input, contracts) {
  const iface = to === contracts.mining ? mining : to === contracts.lots ? lots : null;
  if (!iface) return null;
  try {
    const parsed = iface.parseTransaction({ data: input });
    return parsed ? { name: parsed.name, args: parsed.args } : null;
  } catch {
    return null;
  }
}

module.exports = { mining, lots, callOf };
