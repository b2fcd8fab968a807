// SPDX-License-Identifier: MIT
pragma solidity 0.8.37;

import "./Errors.sol";
import "./CairnToken.sol";

/// Reward ledger: the mining contract books claimed rewards here (minting the tokens into the
/// vault), and each account withdraws what was booked to it.
contract TicketVault {
    address public mining;
    CairnToken public token;
    /// Booked and not yet withdrawn.
    mapping(address => uint256) public progress;
    /// Everything ever booked.
    mapping(address => uint256) public credited;

    event Credited(address indexed account, uint256 amount);
    event Withdrawn(address indexed account, address indexed recipient, uint256 amount);

    function initialise(address mining_, CairnToken token_) external {
        if (mining != address(0)) revert AlreadyInitialised();
        mining = mining_;
        token = token_;
    }

    function credit(address account, uint256 amount) external {
        if (msg.sender != mining) revert NotAuthorised();
        progress[account] += amount;
        credited[account] += amount;
        token.mint(address(this), amount);
        emit Credited(account, amount);
    }

    function withdraw(uint256 amount, address recipient) external {
        if (amount == 0) revert ZeroAmount();
        uint256 available = progress[msg.sender];
        if (amount > available) revert InsufficientProgress();
        if (recipient == address(0)) revert ZeroBeneficiary();
        progress[msg.sender] = available - amount;
        token.transfer(recipient, amount);
        emit Withdrawn(msg.sender, recipient, amount);
    }
}
