// One dialog for a settlement batch in four kinds: create a draft, add pending records, see and
// remove members, and confirm it with the way of payment, a voucher and a remark.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Trash2Icon } from 'lucide-react';
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import { DataTable } from '@/components/ui/data-table';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { DictionaryBadge, DictionarySelect } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE, isPageSize } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { settlementKeys, settlements } from './settlements-api';
import {
  addedMessage,
  addItemsProblem,
  BATCH_REMARK_MAX,
  batchItemView,
  confirmProblem,
  loadAllCandidates,
  trimmedOrNull,
  type BatchItemView,
} from './settlements-model';
import type { SettlementBatch } from './settlements-types';
import { failureText } from './settlement-parts';

export type SettlementBatchCommand =
  | { kind: 'create'; batch?: undefined }
  | { kind: 'add-items' | 'members' | 'confirm'; batch: SettlementBatch };

const TITLES = {
  create: '创建结算批次',
  'add-items': '加入结算记录',
  members: '结算批次成员明细',
  confirm: '确认批量结算',
} as const;

const BATCH_TYPES = ['SERVICE_PROVIDER_LABOR', 'REFERRAL'];
const METHODS = ['OFFLINE_TRANSFER', 'CASH', 'OTHER'];
export const VOUCHER_TYPES = 'image/jpeg,image/png,image/webp';

type Submission =
  | { kind: 'create'; batchType: string; remark: string | null }
  | { kind: 'add-items'; batchId: string; itemIds: string[] }
  | { kind: 'confirm'; batchId: string; method: string; file: File | null; remark: string | null };

async function send(submission: Submission): Promise<{ addedCount?: number } | null> {
  switch (submission.kind) {
    case 'create':
      await settlements.createBatch({ batchType: submission.batchType, remark: submission.remark });
      return null;
    case 'add-items':
      return (await settlements.addItems(submission.batchId, submission.itemIds)) ?? null;
    case 'confirm': {
      // The voucher is stored first; a failed upload stops here and confirms nothing.
      const voucher = submission.file ? await settlements.uploadVoucher(submission.file) : null;
      await settlements.confirmBatch(submission.batchId, {
        settlementMethod: submission.method,
        voucherFileId: voucher?.documentId ?? null,
        remark: submission.remark,
      });
      return null;
    }
  }
}

function RemarkField({
  id,
  label,
  value,
  onChange,
  note,
}: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  note?: string;
}) {
  return (
    <FormField id={id} label={label}>
      <Textarea
        id={id}
        maxLength={BATCH_REMARK_MAX}
        placeholder="填写批次相关备注说明"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {note && <span className="text-xs text-muted-foreground">{note}</span>}
    </FormField>
  );
}

export function SettlementBatchDialog({
  command,
  onClose,
}: {
  command: SettlementBatchCommand;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const { kind, batch } = command;
  const [batchType, setBatchType] = useState('SERVICE_PROVIDER_LABOR');
  const [chosen, setChosen] = useState<string[]>([]);
  const [method, setMethod] = useState('OFFLINE_TRANSFER');
  const [file, setFile] = useState<File | null>(null);
  const [remark, setRemark] = useState(batch?.remark ?? '');
  const hadRemark = !!batch?.remark;

  const candidates = useQuery({
    queryKey: settlementKeys.candidates(batch?.documentId ?? ''),
    queryFn: ({ signal }) =>
      loadAllCandidates((query) => settlements.candidates(batch?.documentId ?? '', query, signal)),
    enabled: kind === 'add-items' && !!batch,
  });
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: send,
    onSuccess: async (reply, submission) => {
      if (submission.kind === 'add-items') {
        const message = addedMessage(submission.itemIds.length, reply?.addedCount ?? 0);
        if (message.kind === 'warning') messageBus.warning(message.text);
        else messageBus.success(message.text);
      } else {
        messageBus.success('结算批次操作已提交');
      }
      await queryClient.invalidateQueries({ queryKey: settlementKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '结算批次操作失败')),
  });

  const problem =
    kind === 'add-items'
      ? addItemsProblem(chosen.length)
      : kind === 'confirm'
        ? confirmProblem({ hadRemark, remark, method })
        : null;
  const submit = () => {
    if (problem) {
      messageBus.error(problem);
      return;
    }
    if (kind === 'create') run.mutate({ kind, batchType, remark: trimmedOrNull(remark) });
    else if (kind === 'add-items') run.mutate({ kind, batchId: batch.documentId, itemIds: chosen });
    else if (kind === 'confirm')
      run.mutate({ kind, batchId: batch.documentId, method, file, remark: trimmedOrNull(remark) });
  };

  const options: TreeSelectOption[] = (candidates.data ?? []).map((item) => {
    const view = batchItemView(item);
    return {
      value: view.documentId,
      label: `${view.businessNo} · ${view.subject} ${formatCents(view.amountMinor)}`,
      textValue: `${view.businessNo} · ${view.subject}`,
    };
  });

  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !run.isPending) onClose();
      }}
    >
      <DialogContent
        dismissable={!run.isPending}
        showCloseButton={!run.isPending}
        className={kind === 'members' ? 'max-h-[min(85vh,720px)] sm:max-w-4xl' : 'sm:max-w-xl'}
      >
        {kind === 'members' && batch ? (
          <MembersView batch={batch} onClose={onClose} />
        ) : (
          <>
            <DialogHeader>
              <DialogTitle>{TITLES[kind]}</DialogTitle>
              <DialogDescription>结算批次在草稿阶段维护记录，确认后不可继续修改。</DialogDescription>
            </DialogHeader>
            <DialogBody className="flex flex-col gap-3">
              {kind === 'create' && (
                <>
                  <FormField id="batch-type" label="批次类型">
                    <DictionarySelect
                      id="batch-type"
                      aria-label="批次类型"
                      code="SETTLEMENT_BATCH_TYPE"
                      values={BATCH_TYPES}
                      value={batchType}
                      onValueChange={(value) => setBatchType(value ?? 'SERVICE_PROVIDER_LABOR')}
                    />
                  </FormField>
                  <RemarkField id="batch-remark" label="备注（可选）" value={remark} onChange={setRemark} />
                </>
              )}
              {kind === 'add-items' && (
                <FormField id="batch-candidates" label="选择待结算记录">
                  <TreeSelect
                    id="batch-candidates"
                    aria-label="选择待结算记录"
                    selectionMode="multiple"
                    searchable
                    maxTagCount={3}
                    disabled={candidates.isPending && !candidates.isError}
                    emptyContent={candidates.isPending ? '正在读取候选记录' : '没有可加入的结算记录'}
                    placeholder="选择一条或多条记录"
                    options={options}
                    value={chosen}
                    onValueChange={(values) => setChosen(values)}
                  />
                  <span className="text-xs text-muted-foreground">
                    候选由当前批次接口返回，已排除其他批次、非正金额、非待结算和待二审记录。
                  </span>
                  {candidates.isError && (
                    <Button variant="outline" size="sm" onPress={() => void candidates.refetch()}>
                      候选记录读取失败，点击重试
                    </Button>
                  )}
                </FormField>
              )}
              {kind === 'confirm' && batch && (
                <>
                  <dl className="grid grid-cols-3 gap-3 text-sm">
                    <div>
                      <dt className="text-xs text-muted-foreground">批次号</dt>
                      <dd className="font-mono text-xs">{batch.batchNo}</dd>
                    </div>
                    <div>
                      <dt className="text-xs text-muted-foreground">记录数</dt>
                      <dd>{`${batch.recordCount} 笔`}</dd>
                    </div>
                    <div>
                      <dt className="text-xs text-muted-foreground">总金额</dt>
                      <dd className="tabular-nums">{formatCents(batch.totalAmountMinor)}</dd>
                    </div>
                  </dl>
                  <FormField id="batch-method" label="结算方式">
                    <DictionarySelect
                      id="batch-method"
                      aria-label="结算方式"
                      code="SETTLEMENT_METHOD"
                      values={METHODS}
                      value={method}
                      onValueChange={(value) => setMethod(value ?? 'OFFLINE_TRANSFER')}
                    />
                  </FormField>
                  <FormField id="batch-voucher" label="结算凭证图片（可选）">
                    <input
                      id="batch-voucher"
                      type="file"
                      accept={VOUCHER_TYPES}
                      className="text-sm file:mr-3 file:rounded-md file:border file:bg-transparent file:px-3 file:py-1"
                      onChange={(event) => setFile(event.target.files?.[0] ?? null)}
                    />
                  </FormField>
                  <RemarkField
                    id="batch-confirm-remark"
                    label={method === 'OTHER' ? '备注（其他方式必填）' : '备注（可选）'}
                    value={remark}
                    onChange={setRemark}
                    note={hadRemark ? '后端暂不支持清空已有备注，可保留或修改。' : undefined}
                  />
                </>
              )}
            </DialogBody>
            <DialogFooter>
              <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
                取消
              </Button>
              <Button isDisabled={problem !== null || run.isPending} onPress={submit}>
                确认提交
              </Button>
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  );
}

function MembersView({ batch, onClose }: { batch: SettlementBatch; onClose: () => void }) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [removing, setRemoving] = useState<BatchItemView | null>(null);
  const members = useQuery({
    queryKey: settlementKeys.members(batch.documentId, page, pageSize),
    queryFn: ({ signal }) => settlements.members(batch.documentId, { page, pageSize }, signal),
  });
  const remove = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (item: BatchItemView) => settlements.removeItem(batch.documentId, item.documentId),
    onSuccess: async () => {
      messageBus.success('结算记录已移出批次');
      setRemoving(null);
      await queryClient.invalidateQueries({ queryKey: settlementKeys.all });
    },
    onError: (error) => messageBus.error(failureText(error, '移出结算记录失败')),
  });
  const mayRemove = batch.status === 'DRAFT' && permissions.has('settlement.manage') && !remove.isPending;
  const rows = (members.data?.items ?? []).map(batchItemView);
  const columns: ColumnDef<BatchItemView>[] = [
    {
      id: 'businessNo',
      header: '业务编号',
      meta: { headerClassName: 'w-[200px]' },
      cell: ({ row }) => (
        <span className="flex items-center gap-1 font-mono text-xs">
          {row.original.businessNo}
          <CopyButton text={row.original.businessNo} label="业务单号" />
        </span>
      ),
    },
    {
      id: 'subject',
      header: '结算主体 / 订单',
      meta: { headerClassName: 'min-w-[180px]' },
      cell: ({ row }) => <span className="truncate">{row.original.subject}</span>,
    },
    {
      id: 'amount',
      header: '结算金额',
      meta: { headerClassName: 'w-[140px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatCents(row.original.amountMinor)}</span>,
    },
    {
      id: 'status',
      header: '状态 / 生成时间',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="SETTLEMENT_STATUS" value={row.original.status} />
          <span>{formatDateTime(row.original.generatedAt)}</span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[90px]' },
      cell: ({ row }) => (
        <Button
          size="icon"
          variant="destructive"
          aria-label={`移出 ${row.original.businessNo}`}
          isDisabled={!mayRemove}
          onPress={() => setRemoving(row.original)}
        >
          <Trash2Icon />
        </Button>
      ),
    },
  ];
  return (
    <>
      <DialogHeader>
        <DialogTitle>{TITLES.members}</DialogTitle>
        <DialogDescription>查看该批次当前包含的结算明细记录；草稿批次支持移出记录。</DialogDescription>
        <div className="flex flex-wrap items-center gap-3 text-sm">
          <DictionaryBadge code="SETTLEMENT_BATCH_TYPE" value={batch.batchType} />
          <DictionaryBadge code="SETTLEMENT_BATCH_STATUS" value={batch.status} />
          <span className="flex items-center gap-1">
            {`批次号: ${batch.batchNo}`}
            <CopyButton text={batch.batchNo} label="批次编号" />
          </span>
          <span>{`记录数: ${batch.recordCount} 笔`}</span>
          <span>{`总金额: ${formatCents(batch.totalAmountMinor)}`}</span>
        </div>
      </DialogHeader>
      <DialogBody className="flex min-h-0 flex-col">
        {members.isError ? (
          <Button variant="outline" onPress={() => void members.refetch()}>
            批次成员读取失败，点击重试
          </Button>
        ) : (
          <div className="flex min-h-0 flex-col rounded-lg border">
            <DataTable
              ariaLabel="结算批次成员"
              columns={columns}
              data={rows}
              emptyText={members.isPending ? '加载中' : '当前批次暂无明细记录'}
              getRowId={(row) => row.documentId}
              tableClassName="table-fixed min-w-[760px]"
            />
            <PaginationFooter
              id="settlement-batch-members"
              noun="条批次明细"
              total={members.data?.total ?? 0}
              page={page}
              pageSize={pageSize}
              pageCount={members.data?.pageCount ?? 0}
              isFetching={members.isFetching}
              requestId={members.data?.requestId}
              onPageChange={(next) => setPage(Math.max(1, next))}
              onPageSizeChange={(size) => {
                if (!isPageSize(size)) return;
                setPageSize(size);
                setPage(1);
              }}
            />
          </div>
        )}
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" onPress={onClose}>
          关闭
        </Button>
      </DialogFooter>
      <AlertDialog
        open={removing !== null}
        onOpenChange={(open) => {
          if (!open && !remove.isPending) setRemoving(null);
        }}
      >
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>移出这条结算记录？</AlertDialogTitle>
            <AlertDialogDescription>
              {`${removing?.businessNo ?? ''} 将从草稿批次移出，之后可再次作为其他批次的候选记录。`}
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <Button variant="outline" isDisabled={remove.isPending} onPress={() => setRemoving(null)}>
              取消
            </Button>
            <Button
              variant="destructive"
              isDisabled={remove.isPending}
              onPress={() => removing && remove.mutate(removing)}
            >
              确认移出
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}
