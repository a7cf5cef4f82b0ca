import { readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import {
  bookingLabel,
  isReadOnly,
  protectionLabel,
  providerLevelBadges,
  providerMenuGroups,
  providerRibbon,
  type ProviderAccess,
} from './provider-card-model';

const publicDir = path.resolve(import.meta.dirname, '../../../public');

/** The alpha channel of an 8-bit RGBA PNG, row by row, with every scanline filter undone. */
function alphaOf(png: Buffer): { width: number; height: number; alpha: (x: number, y: number) => number } {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const chunks: Buffer[] = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString('ascii', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const byte = raw[y * (stride + 1) + 1 + i] ?? 0;
      const left = i >= 4 ? (pixels[y * stride + i - 4] ?? 0) : 0;
      const up = y > 0 ? (pixels[(y - 1) * stride + i] ?? 0) : 0;
      const corner = i >= 4 && y > 0 ? (pixels[(y - 1) * stride + i - 4] ?? 0) : 0;
      const p = left + up - corner;
      const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
      const paeth = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      const predictor = [0, left, up, (left + up) >> 1, paeth][filter ?? 0] ?? 0;
      pixels[y * stride + i] = (byte + predictor) & 0xff;
    }
  }
  return { width, height, alpha: (x, y) => pixels[y * stride + x * 4 + 3] ?? -1 };
}

describe('provider cards', () => {
  it.each([
    [
      'blocked, even when he was taking orders',
      { blocked: true, workStatus: 'AVAILABLE', activeOrderCount: 2 },
      'blocked',
      '已禁用',
    ],
    [
      'taking orders with active ones',
      { blocked: false, workStatus: 'AVAILABLE', activeOrderCount: 1 },
      'busy',
      '接单中',
    ],
    [
      'available and idle',
      { blocked: false, workStatus: 'AVAILABLE', activeOrderCount: 0 },
      'available',
      null,
    ],
    ['paused', { blocked: false, workStatus: 'PAUSED', activeOrderCount: 3 }, 'stopped', null],
  ])('ribbon: %s', (_, provider, kind, text) => {
    expect(providerRibbon(provider)).toEqual({ kind, text });
  });

  it.each([
    [true, 'VISIBLE', '支持在线预约'],
    [true, 'HIDDEN', '暂不支持在线预约'],
    [false, 'VISIBLE', '暂不支持在线预约'],
  ])('booking %s while %s', (availableForBooking, displayStatus, label) => {
    expect(bookingLabel({ availableForBooking, displayStatus })).toBe(label);
  });

  it('shows the protection only while it lasts, as a local date', () => {
    const now = new Date(2026, 5, 1, 12, 0);
    expect(protectionLabel({ levelProtectedUntil: new Date(2026, 6, 3, 9, 30).toISOString() }, now)).toBe(
      '保级有效期至 2026-07-03',
    );
    expect(protectionLabel({ levelProtectedUntil: new Date(2026, 4, 31).toISOString() }, now)).toBeNull();
    expect(protectionLabel({ levelProtectedUntil: null }, now)).toBeNull();
  });

  const none: ProviderAccess = {
    manage: false,
    read: false,
    growthManage: false,
    superAdmin: false,
    commissionRead: false,
    commissionManage: false,
  };
  const enabledItems = (access: Partial<ProviderAccess>, blocked = false) =>
    providerMenuGroups({ blocked }, { ...none, ...access })
      .flatMap((group) => group.items)
      .filter((item) => item.enabled)
      .map((item) => item.label);

  it.each([
    ['a reader', { read: true }, ['展示素材管理', '绩效明细', '成长记录']],
    ['growth rights without read', { growthManage: true }, []],
    [
      'a reader with growth rights',
      { read: true, growthManage: true },
      ['展示素材管理', '绩效明细', '成长记录', '调整成长值', '成长值重算'],
    ],
    ['a manager', { manage: true }, ['编辑基础资料', '重置密码', '禁用账号', '推荐设置', '公开状态']],
    ['a super administrator alone', { superAdmin: true }, ['修改 D 号']],
  ])('menu items of %s', (_, access, labels) => {
    expect(enabledItems(access)).toEqual(labels);
  });

  it('offers unblocking to a blocked provider and marks only blocking destructive', () => {
    expect(enabledItems({ manage: true }, true)).toContain('恢复账号');
    const toggle = (blocked: boolean) =>
      providerMenuGroups({ blocked }, { ...none, manage: true })[0]?.items.find(
        (item) => item.id === 'toggle-status',
      );
    expect(toggle(false)?.destructive).toBe(true);
    expect(toggle(true)?.destructive).toBeUndefined();
  });

  it('enables every item for an operator holding every right', () => {
    const all = { read: true, manage: true, growthManage: true, superAdmin: true };
    expect(
      providerMenuGroups({ blocked: false }, { ...none, ...all })
        .flatMap((g) => g.items)
        .filter((i) => i.enabled)
        .map((i) => i.id),
    ).toEqual([
      'edit-profile',
      'reset-password',
      'change-business-no',
      'toggle-status',
      'showcase-assets',
      'featured-settings',
      'visibility',
      'performance-detail',
      'growth-history',
      'adjust-growth',
      'recalculate-growth',
    ]);
  });

  it.each([
    ['growth rights only', { growthManage: true }, false],
    ['commission rights only', { commissionManage: true }, false],
    ['reading and commission reading', { read: true, commissionRead: true }, true],
  ])('read-only mode with %s', (_, access, readOnly) => {
    expect(isReadOnly({ ...none, ...access })).toBe(readOnly);
  });

  it.each(Object.entries(providerLevelBadges))(
    'the %s badge is a 200 × 200 PNG with transparency at its path',
    (level, url) => {
      expect(url).toBe(`/assets/images/service-provider-ranks/${level.toLowerCase()}.png`);
      const png = readFileSync(path.join(publicDir, url));
      expect(png.subarray(1, 4).toString('ascii')).toBe('PNG');
      expect(png.subarray(12, 16).toString('ascii')).toBe('IHDR');
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([200, 200]);
      // 8 bits per channel, colour type 6: RGBA.
      expect([png[24], png[25]]).toEqual([8, 6]);
      // Clear around the emblem, solid at its heart.
      const { alpha } = alphaOf(png);
      expect([alpha(0, 0), alpha(199, 0), alpha(0, 199), alpha(199, 199)]).toEqual([0, 0, 0, 0]);
      expect(alpha(100, 100)).toBe(255);
    },
  );
});
