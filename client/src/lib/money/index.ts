/** Exact money for the contract screens: decimals, claim line rules, retention and budget codes. */
export * from './decimal';
export * from './claims';
export * from './budget-code';
export * from './progress';
