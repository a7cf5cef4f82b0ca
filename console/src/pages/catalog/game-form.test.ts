import { describe, expect, it } from 'vitest';
import { emptyGameForm, opensCard, summaryRow, validateGameForm, type GameForm } from './game-form';

const form = (patch: Partial<GameForm>): GameForm => ({
  ...emptyGameForm,
  code: 'lol',
  name: '英雄联盟',
  ...patch,
});
const codeMessage = '商品编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位';
const sortMessage = '排序值必须是大于等于 0 的整数';

describe('validateGameForm', () => {
  it.each<[string, Partial<GameForm>, string]>([
    ['a leading digit', { code: '1lol' }, codeMessage],
    ['one character', { code: 'l' }, codeMessage],
    ['an underscore', { code: 'delta_force' }, codeMessage],
    ['an 81-character name', { name: '名'.repeat(81) }, '游戏名称需填写 1-80 个字'],
    ['a 65-character icon id', { iconFileId: 'x'.repeat(65) }, '图标文件 ID 不能超过 64 个字符'],
    ['a 1001-character intro', { intro: '介'.repeat(1001) }, '游戏简介不能超过 1000 个字'],
    ['sort 1.5', { sortOrder: '1.5' }, sortMessage],
    ['sort -1', { sortOrder: '-1' }, sortMessage],
    ['sort 1e2', { sortOrder: '1e2' }, sortMessage],
    ['sort 0x10', { sortOrder: '0x10' }, sortMessage],
    ['sort beyond int32', { sortOrder: '2147483648' }, sortMessage],
  ])('refuses %s', (_, patch, message) => {
    expect(validateGameForm(form(patch))).toEqual({ error: message });
  });

  it('lower-cases the code, sends an empty sort as 0 and a blank intro as null', () => {
    expect(
      validateGameForm(form({ code: ' Delta-Force ', sortOrder: '', intro: '   ', name: ' 三角洲行动 ' })),
    ).toEqual({
      input: { code: 'delta-force', name: '三角洲行动', featured: false, intro: null, sortOrder: 0 },
    });
    expect(validateGameForm(form({ iconFileId: ' file-1 ', sortOrder: '7' })).input).toMatchObject({
      iconFileId: 'file-1',
      sortOrder: 7,
    });
  });
});

describe('summaryRow', () => {
  it('counts enabled entries against the total and keeps two chips', () => {
    const entries = (['ENABLED', 'DISABLED', 'ENABLED', 'DISABLED', 'ENABLED'] as const).map((status, i) => ({
      documentId: `t${i}`,
      name: `类型 ${i}`,
      status,
    }));
    const row = summaryRow(entries);
    expect(row).toMatchObject({ enabled: 3, total: 5, countText: '3/5', rest: 3 });
    expect(row.chips.map((chip) => chip.documentId)).toEqual(['t0', 't1']);
    expect(summaryRow(entries.slice(0, 1)).countText).toBe('1');
  });
});

describe('opensCard', () => {
  it('opens from the card body, never from its controls or from a layer outside it', () => {
    document.body.innerHTML = `
      <article id="card"><p id="intro">简介</p><button id="edit"><span id="icon">编辑</span></button>
        <label><input id="switch" type="checkbox" role="switch"></label></article>
      <div role="menu"><div id="item" role="menuitem">删除游戏</div></div>`;
    const card = document.getElementById('card')!;
    const at = (id: string) => document.getElementById(id);
    expect(opensCard(at('intro'), card)).toBe(true);
    expect(opensCard(card, card)).toBe(true);
    for (const id of ['edit', 'icon', 'switch', 'item']) expect(opensCard(at(id), card), id).toBe(false);
  });
});
