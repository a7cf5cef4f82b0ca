import { describe, expect, it } from 'vitest';
import { buildDirectConversationDraft, parseDirectConversationDraft } from './direct-conversation';

describe('direct conversation drafts', () => {
  it.each([
    [
      'a lower-case provider number',
      { targetBusinessId: ' d12345 ', targetType: 'SERVICE_PROVIDER' as const },
      'D12345',
    ],
    ['four digits', { targetBusinessId: 'D1234', targetType: 'SERVICE_PROVIDER' as const }, undefined],
    [
      'an owner number for a provider',
      { targetBusinessId: 'V12345', targetType: 'SERVICE_PROVIDER' as const },
      undefined,
    ],
    ['an owner', { targetBusinessId: 'v100001', targetType: 'OWNER' as const }, 'V100001'],
  ])('%s', (_name, input, number) => {
    const draft = buildDirectConversationDraft({
      ...input,
      targetDisplayName: '林晓雨',
      sourceOrderId: 'o1',
    });
    expect(draft?.targetBusinessId).toBe(number);
    if (draft) expect(draft.draftId).toBe(`order-direct:${input.targetType}:${number}:o1`);
  });

  it('gives none without a name and falls back to the order number in the id', () => {
    expect(
      buildDirectConversationDraft({
        targetBusinessId: 'D12345',
        targetType: 'SERVICE_PROVIDER',
        targetDisplayName: ' ',
      }),
    ).toBeUndefined();
    expect(
      buildDirectConversationDraft({
        targetBusinessId: 'D12345',
        targetType: 'SERVICE_PROVIDER',
        targetDisplayName: 'a',
        sourceOrderNo: 'QV1',
      })?.draftId,
    ).toBe('order-direct:SERVICE_PROVIDER:D12345:QV1');
  });

  it('reads back only a well-formed draft', () => {
    const draft = buildDirectConversationDraft({
      targetBusinessId: 'V12345',
      targetType: 'OWNER',
      targetDisplayName: '老猫',
    });
    expect(parseDirectConversationDraft({ orderDirectConversationDraft: draft })).toEqual(draft);
    for (const broken of [
      null,
      'text',
      { orderDirectConversationDraft: { ...draft, subject: '别的主题' } },
      { orderDirectConversationDraft: { ...draft, targetType: 'ADMIN' } },
      { orderDirectConversationDraft: { ...draft, sourceOrderId: '' } },
      { orderDirectConversationDraft: { ...draft, targetBusinessId: 'V1' } },
    ]) {
      expect(parseDirectConversationDraft(broken)).toBeUndefined();
    }
  });
});
