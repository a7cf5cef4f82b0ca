// A single-choice select over a dictionary's values.
import { useMemo } from 'react';
import { TreeSelect, type TreeSelectOption, type TreeSelectSingleProps } from '@/components/ui/tree-select';
import { dictionaryOptions } from './dictionary-api';
import { useDictionary } from './business-semantics';

export interface DictionarySelectProps extends Omit<TreeSelectSingleProps, 'options' | 'selectionMode'> {
  code: string;
  prependOptions?: readonly TreeSelectOption[];
  values?: readonly string[];
}

const NO_OPTIONS: readonly TreeSelectOption[] = [];

export function DictionarySelect({
  code,
  prependOptions = NO_OPTIONS,
  values,
  ...selectProps
}: DictionarySelectProps) {
  const dictionary = useDictionary(code);
  const options = useMemo(
    () => [...prependOptions, ...dictionaryOptions(dictionary, values)],
    [prependOptions, dictionary, values],
  );
  return <TreeSelect {...selectProps} selectionMode="single" options={options} />;
}
