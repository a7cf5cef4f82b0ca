// The domain editor's state without React: the working copy beside the loaded record, edit
// errors of inputs whose text is no valid value yet, and what may be discarded or saved.
import type { ConfigurationDomainRecord } from './configuration-api';
import { configurationChangeSet, validateConfigurationDomain } from './configuration-schema';
import type { ConfigurationSection } from './configuration-sections';
import type {
  ConfigurationDomainCode,
  ConfigurationSettings,
  ConfigurationValue,
} from './configuration-types';

export interface EditorState {
  record: ConfigurationDomainRecord | null;
  working: ConfigurationSettings;
  editErrors: Record<string, string>;
  resetCounter: number;
  reason: string;
}

export type EditorAction =
  | { type: 'loaded'; record: ConfigurationDomainRecord }
  | { type: 'set-value'; key: string; value: ConfigurationValue }
  | { type: 'edit-error'; key: string; reason: string | null }
  | { type: 'reason'; text: string }
  | { type: 'discard' };

export const initialEditorState: EditorState = {
  record: null,
  working: {},
  editErrors: {},
  resetCounter: 0,
  reason: '',
};

const copy = (settings: ConfigurationSettings): ConfigurationSettings =>
  JSON.parse(JSON.stringify(settings)) as ConfigurationSettings;

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'loaded':
      return {
        record: action.record,
        working: copy(action.record.settings),
        editErrors: {},
        resetCounter: state.resetCounter + 1,
        reason: '',
      };
    case 'set-value':
      return { ...state, working: { ...state.working, [action.key]: action.value } };
    case 'edit-error': {
      const { [action.key]: _old, ...rest } = state.editErrors;
      if (action.reason === null) {
        return _old === undefined ? state : { ...state, editErrors: rest };
      }
      return { ...state, editErrors: { ...rest, [action.key]: action.reason } };
    }
    case 'reason':
      return { ...state, reason: action.text };
    case 'discard':
      return state.record ? editorReducer(state, { type: 'loaded', record: state.record }) : state;
  }
}

export interface EditorView {
  changeSet: ConfigurationSettings;
  changeCount: number;
  errors: Record<string, string>;
  hasPendingInput: boolean;
  hasPendingEdits: boolean;
  canDiscard: boolean;
  canSave: boolean;
}

export function editorView(
  state: EditorState,
  code: ConfigurationDomainCode,
  canManage: boolean,
  saving: boolean,
): EditorView {
  const schemaErrors = validateConfigurationDomain(code, state.working);
  const changeSet = state.record ? configurationChangeSet(state.record.settings, state.working) : {};
  const changeCount = Object.keys(changeSet).length;
  const errors = { ...schemaErrors, ...state.editErrors };
  const hasPendingInput = Object.keys(state.editErrors).length > 0;
  const hasPendingEdits = changeCount > 0 || hasPendingInput;
  const hasErrors = Object.keys(errors).length > 0;
  return {
    changeSet,
    changeCount,
    errors,
    hasPendingInput,
    hasPendingEdits,
    canDiscard: canManage && hasPendingEdits && !saving,
    canSave: canManage && changeCount > 0 && !hasErrors && state.reason.trim() !== '' && !saving,
  };
}

export type SaveCheck = { kind: 'warning' | 'info'; message: string } | { kind: 'send' };

/** The save handler checks again, in this order, before anything is sent. */
export function checkSave(view: EditorView, reason: string): SaveCheck {
  if (Object.keys(view.errors).length > 0)
    return { kind: 'warning', message: '请先修正表单中标记的参数错误' };
  if (view.changeCount === 0) return { kind: 'info', message: '当前没有需要保存的修改' };
  if (reason.trim() === '') return { kind: 'warning', message: '请填写本次修改原因' };
  return { kind: 'send' };
}

export function sectionBadges(section: ConfigurationSection, view: EditorView) {
  return {
    changed: section.fields.filter((key) => key in view.changeSet).length,
    errors: section.fields.filter((key) => key in view.errors).length,
  };
}

export function footerStatus(view: EditorView): string {
  const head =
    view.changeCount > 0 ? `已修改 ${view.changeCount} 项` : view.hasPendingInput ? '有未完成的输入' : '';
  const errorCount = Object.keys(view.errors).length;
  return errorCount > 0 ? `${head}，${errorCount} 项有误` : head;
}
