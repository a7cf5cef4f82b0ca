// A coded value shown as its dictionary label.
import { dictionaryLabel } from './dictionary-api';
import { useDictionary } from './business-semantics';

export interface DictionaryLabelProps {
  code: string;
  value: string | null | undefined;
}

export function DictionaryLabel({ code, value }: DictionaryLabelProps) {
  return <>{dictionaryLabel(useDictionary(code), value)}</>;
}
