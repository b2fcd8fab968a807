// Decodes raw transactions with ethers (an implementation independent of ours)
// and prints, per line of input, the fields and the sender it recovers as JSON.
// Usage: node decode_tx.cjs <devnet dir>  (raw transactions as 0x-hex lines on stdin)
const path = require('path');
const { Transaction } = require(path.join(process.argv[2], 'node_modules', 'ethers'));

let input = '';
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  for (const line of input.split('\n').filter((l) => l.trim())) {
    const tx = Transaction.from(line.trim());
    console.log(JSON.stringify({
      type: tx.type,
      chainId: tx.chainId.toString(),
      nonce: tx.nonce,
      gasPrice: tx.gasPrice.toString(),
      gasLimit: tx.gasLimit.toString(),
      to: tx.to,
      value: tx.value.toString(),
      data: tx.data,
      v: tx.signature.v,
      networkV: tx.signature.networkV === null ? null : tx.signature.networkV.toString(),
      r: tx.signature.r,
      s: tx.signature.s,
      from: tx.from,
      hash: tx.hash,
    }));
  }
});
