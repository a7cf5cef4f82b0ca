// The business-semantics dictionaries: loading, lookup helpers and the widgets that show coded values.
export * from './dictionary-api';
export * from './dictionary-codes';
export * from './business-semantics';
export * from './DictionaryLabel';
export * from './DictionaryBadge';
export * from './DictionarySelect';
