'use strict';
// Places the contracts at the program's built-in addresses and initialises them. anvil_setCode
// runs no constructor, so every contract keeps its parameters in storage and has an initialise call.
const { ethers } = require('ethers');
const { devAccountJson } = require('./reference');

const devAccount = devAccountJson().address.toLowerCase();
// Not anvil's own 10,000 for its default accounts, so a chain shows whether up funded the account.
const devFunds = ethers.parseEther('1000000');

/// Returns { operator, genesis } after the chain at `provider` holds initialised contracts.
async function deployContracts(provider, compiled, addresses, options) {
  await provider.send('anvil_setCode', [addresses.mining, compiled.QuarryPit.runtime]);
  await provider.send('anvil_setCode', [addresses.token, compiled.CairnToken.runtime]);
  await provider.send('anvil_setCode', [addresses.lots, compiled.TicketVault.runtime]);
  await provider.send('anvil_setBalance', [devAccount, ethers.toQuantity(devFunds)]);

  // The operator is the last unlocked account, so the development wallet's nonce and ledger
  // figures (the fee is booked to the operator) stay its own.
  const accounts = await provider.send('eth_accounts', []);
  const operator = await provider.getSigner(accounts[accounts.length - 1]);
  const pit = new ethers.Contract(addresses.mining, compiled.QuarryPit.abi, operator);
  const token = new ethers.Contract(addresses.token, compiled.CairnToken.abi, operator);
  const vault = new ethers.Contract(addresses.lots, compiled.TicketVault.abi, operator);

  const config = {
    token: addresses.token,
    lots: addresses.lots,
    genesis: options.genesis,
    epochLength: options.epochLength,
    submissionGrace: options.submissionGrace,
    tableSize: options.tableSize,
    minDifficultyFloor: options.minDifficultyFloor,
    targetSubmissions: options.targetSubmissions,
    feeBps: options.feeBps,
    rewardPerEpoch: ethers.parseUnits(options.reward, 18),
  };
  const sent = [
    await token.initialise(addresses.lots),
    await vault.initialise(addresses.mining, addresses.token),
    await pit.initialise(config),
  ];
  await Promise.all(sent.map((tx) => tx.wait()));
  if (options.started) await (await pit.start()).wait();
  return { operator: operator.address.toLowerCase(), genesis: await pit.genesis() };
}

module.exports = { deployContracts, devAccount };
