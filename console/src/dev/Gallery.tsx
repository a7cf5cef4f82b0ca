import type { ColumnDef } from '@tanstack/react-table';
import {
  BellIcon,
  DownloadIcon,
  HomeIcon,
  MoreHorizontalIcon,
  PlusIcon,
  RefreshCwIcon,
  SearchIcon,
  SettingsIcon,
  UsersIcon,
} from 'lucide-react';
import { useMemo, useState, type ReactNode } from 'react';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from '@/components/ui/alert-dialog';
import { Avatar, AvatarFallback } from '@/components/ui/avatar';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from '@/components/ui/card';
import { Checkbox } from '@/components/ui/checkbox';
import { CopyButton } from '@/components/ui/copy-button';
import { DataTable } from '@/components/ui/data-table';
import {
  DateRangePicker,
  DateTimePicker,
  DateTimeRangePicker,
  type DateRangeValue,
} from '@/components/ui/date-picker';
import {
  Dialog,
  DialogBody,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
} from '@/components/ui/dialog';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { InputGroup, InputGroupAddon, InputGroupButton, InputGroupInput } from '@/components/ui/input-group';
import { PageHeader } from '@/components/ui/page-header';
import { PageLoading } from '@/components/ui/page-loading';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { Progress, ProgressLabel, ProgressTrack, ProgressValue } from '@/components/ui/progress';
import { Separator } from '@/components/ui/separator';
import {
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetHeader,
  SheetTitle,
  SheetTrigger,
} from '@/components/ui/sheet';
import {
  Sidebar,
  SidebarContent,
  SidebarGroup,
  SidebarGroupContent,
  SidebarHeader,
  SidebarInset,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarMenuSub,
  SidebarMenuSubButton,
  SidebarMenuSubItem,
  SidebarProvider,
  SidebarTrigger,
} from '@/components/ui/sidebar';
import { Skeleton } from '@/components/ui/skeleton';
import { Switch } from '@/components/ui/switch';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { formatCents, formatDateTime } from '@/lib/format';

const variants = ['default', 'outline', 'secondary', 'ghost', 'destructive', 'link'] as const;

const games: TreeSelectOption[] = [
  {
    value: 'wz',
    label: '王者荣耀',
    selectable: false,
    children: [
      { value: 'wz-rank', label: '段位代练', description: '青铜到王者' },
      { value: 'wz-peak', label: '巅峰赛' },
      { value: 'wz-king', label: '荣耀王者', disabled: true },
    ],
  },
  { value: 'hp', label: '和平精英', children: [{ value: 'hp-ace', label: '王牌上分' }] },
  { value: 'lol', label: '英雄联盟' },
];

interface Row {
  id: string;
  number: string;
  owner: string;
  amount: string;
  status: string;
  createdAt: string;
}

function makeRows(count: number): Row[] {
  const statuses = ['待接单', '进行中', '待验收', '已完成', '售后中'];
  return Array.from({ length: count }, (_, i) => ({
    id: `o${i}`,
    number: `Q2026${String(100000 + i)}`,
    owner: `V${String(10240 + i)}`,
    amount: String(1999 + i * 137),
    status: statuses[i % statuses.length] ?? '',
    createdAt: new Date(2026, 0, 5, 9, 7 + i).toISOString(),
  }));
}

const columns: ColumnDef<Row, string>[] = [
  {
    accessorKey: 'number',
    header: '订单号',
    cell: (info) => (
      <span className="inline-flex items-center gap-1 font-mono text-xs">
        {info.getValue()}
        <CopyButton text={info.getValue()} label="订单号" />
      </span>
    ),
  },
  { accessorKey: 'owner', header: '老板' },
  {
    accessorKey: 'amount',
    header: '金额',
    cell: (info) => formatCents(info.getValue()),
    meta: { cellClassName: 'tabular-nums' },
  },
  {
    accessorKey: 'status',
    header: '状态',
    cell: (info) => (
      <Badge variant={info.getValue() === '售后中' ? 'destructive' : 'secondary'}>{info.getValue()}</Badge>
    ),
  },
  { accessorKey: 'createdAt', header: '创建时间', cell: (info) => formatDateTime(info.getValue()) },
];

function Section({ title, children, id }: { title: string; children: ReactNode; id?: string }) {
  return (
    <section id={id} data-gallery-section={id} className="flex flex-col gap-3 rounded-xl border bg-card p-5">
      <h2 className="text-sm font-semibold text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

export function Gallery() {
  const search = new URLSearchParams(window.location.search);
  const rowCount = Number(search.get('rows') ?? '8');
  // "?table=page": the table grows with its rows and the page scrolls them, as on a list page.
  const tableInPage = search.get('table') === 'page';
  const rows = useMemo(() => makeRows(rowCount), [rowCount]);
  const [single, setSingle] = useState<string | null>('wz-rank');
  const [many, setMany] = useState<string[]>(['wz-rank', 'hp-ace', 'lol', 'wz-peak']);
  const [dateTime, setDateTime] = useState('2026-01-05T09:07');
  const [range, setRange] = useState<DateRangeValue>({ start: '2026-01-05', end: '2026-01-12' });
  const [timeRange, setTimeRange] = useState<DateRangeValue>({
    start: '2026-01-12T08:00',
    end: '2026-01-05T18:30',
  });
  const [page, setPage] = useState(2);
  const [pageSize, setPageSize] = useState(20);

  return (
    <SidebarProvider className="min-h-screen bg-background text-foreground">
      <Sidebar collapsible="icon">
        <SidebarHeader>
          <div className="flex items-center gap-2 px-0.5 py-1.5 text-sm font-semibold">
            <span className="grid size-7 shrink-0 place-items-center rounded-md bg-sidebar-primary text-sidebar-primary-foreground">
              岚
            </span>
            <span className="truncate group-data-[collapsible=icon]:hidden">岚岳电竞管理后台</span>
          </div>
        </SidebarHeader>
        <SidebarContent>
          <SidebarGroup>
            <SidebarGroupContent>
              <SidebarMenu>
                <SidebarMenuItem>
                  <SidebarMenuButton isActive tooltip="工作台">
                    <HomeIcon />
                    <span>工作台</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
                <SidebarMenuItem>
                  <SidebarMenuButton tooltip="账号管理">
                    <UsersIcon />
                    <span>账号管理</span>
                  </SidebarMenuButton>
                  <SidebarMenuSub>
                    <SidebarMenuSubItem>
                      <SidebarMenuSubButton isActive>管理员</SidebarMenuSubButton>
                    </SidebarMenuSubItem>
                    <SidebarMenuSubItem>
                      <SidebarMenuSubButton>老板账号</SidebarMenuSubButton>
                    </SidebarMenuSubItem>
                  </SidebarMenuSub>
                </SidebarMenuItem>
                <SidebarMenuItem>
                  <SidebarMenuButton tooltip="系统设置">
                    <SettingsIcon />
                    <span>系统设置</span>
                  </SidebarMenuButton>
                </SidebarMenuItem>
              </SidebarMenu>
            </SidebarGroupContent>
          </SidebarGroup>
        </SidebarContent>
      </Sidebar>
      <SidebarInset className="min-w-0 gap-4 p-6">
        <div className="flex items-center gap-2">
          <SidebarTrigger />
          <Separator orientation="vertical" className="h-4" />
          <span className="text-sm text-muted-foreground">组件库</span>
        </div>
        <PageHeader
          title="订单管理"
          description="全部订单，按创建时间倒序"
          actions={
            <>
              <TooltipTrigger>
                <Button variant="outline" size="icon" aria-label="刷新">
                  <RefreshCwIcon />
                </Button>
                <TooltipContent>刷新</TooltipContent>
              </TooltipTrigger>
              <Button variant="outline">
                <DownloadIcon data-icon="inline-start" />
                导出 Excel
              </Button>
              <Button>
                <PlusIcon data-icon="inline-start" />
                新建订单
              </Button>
            </>
          }
        />

        <div className="grid grid-cols-1 gap-4 xl:grid-cols-2">
          <Section title="按钮与徽标" id="buttons">
            <div className="flex flex-wrap gap-2">
              {variants.map((variant) => (
                <Button key={variant} variant={variant}>
                  {variant}
                </Button>
              ))}
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <Button size="xs">xs 按钮</Button>
              <Button size="sm">sm 按钮</Button>
              <Button>默认</Button>
              <Button size="lg">lg 按钮</Button>
              <Button size="icon-xs" variant="outline" aria-label="更多">
                <MoreHorizontalIcon />
              </Button>
              <Button size="icon-sm" variant="outline" aria-label="搜索">
                <SearchIcon />
              </Button>
              <Button size="icon" variant="secondary" aria-label="通知">
                <BellIcon />
              </Button>
              <Button isDisabled>禁用</Button>
            </div>
            <div className="flex flex-wrap gap-2">
              {variants.map((variant) => (
                <Badge key={variant} variant={variant}>
                  {variant}
                </Badge>
              ))}
            </div>
          </Section>

          <Section title="表单控件" id="inputs">
            <div className="grid grid-cols-2 gap-3">
              <FormField id="g-keyword" label="关键词">
                <Input id="g-keyword" placeholder="订单号 / 老板编号" />
              </FormField>
              <FormField id="g-invalid" label="金额（元）">
                <Input id="g-invalid" defaultValue="1.234" aria-invalid />
              </FormField>
              <FormField id="g-group" label="搜索">
                <InputGroup>
                  <InputGroupAddon>
                    <SearchIcon />
                  </InputGroupAddon>
                  <InputGroupInput id="g-group" placeholder="输入后回车" />
                  <InputGroupAddon align="inline-end">
                    <InputGroupButton size="xs">查询</InputGroupButton>
                  </InputGroupAddon>
                </InputGroup>
              </FormField>
              <FormField id="g-select" label="游戏（单选）">
                <TreeSelect
                  id="g-select"
                  aria-label="游戏"
                  options={games}
                  value={single}
                  onValueChange={setSingle}
                  clearable
                  searchable
                />
              </FormField>
            </div>
            <FormField id="g-multi" label="游戏（多选）">
              <TreeSelect
                id="g-multi"
                selectionMode="multiple"
                aria-label="游戏（多选）"
                options={games}
                value={many}
                onValueChange={setMany}
                clearable
                defaultExpandedValues={['wz']}
              />
            </FormField>
            <Textarea placeholder="原因（至少 5 个字）" />
            <div className="flex flex-wrap items-center gap-5">
              <Checkbox defaultSelected>已验收</Checkbox>
              <Checkbox isIndeterminate>部分选中</Checkbox>
              <Checkbox>未选</Checkbox>
              <Switch defaultSelected>启用</Switch>
              <Switch size="sm">小号</Switch>
            </div>
          </Section>

          <Section title="日期选择" id="dates">
            <div className="grid grid-cols-1 gap-3">
              <DateTimePicker
                id="g-dt"
                aria-label="截止时间"
                label="截止"
                value={dateTime}
                onChange={setDateTime}
                minuteStep={15}
              />
              <DateRangePicker id="g-dr" aria-label="创建日期" value={range} onChange={setRange} />
              <DateTimeRangePicker
                id="g-dtr"
                aria-label="处理时间"
                value={timeRange}
                onChange={setTimeRange}
              />
            </div>
          </Section>

          <Section title="卡片、标签页、进度" id="cards">
            <Tabs>
              <TabsList>
                <TabsTrigger id="all">全部</TabsTrigger>
                <TabsTrigger id="todo">待处理</TabsTrigger>
                <TabsTrigger id="done">已完成</TabsTrigger>
              </TabsList>
              <TabsContent id="all">
                <Card size="sm">
                  <CardHeader>
                    <CardTitle>今日营收</CardTitle>
                    <CardDescription>截至 {formatDateTime('2026-01-05T09:07:00+08:00')}</CardDescription>
                  </CardHeader>
                  <CardContent className="text-2xl font-semibold tabular-nums">
                    {formatCents('12345678')}
                  </CardContent>
                  <CardFooter className="gap-2">
                    <Avatar size="sm">
                      <AvatarFallback>岳</AvatarFallback>
                    </Avatar>
                    <span className="text-xs text-muted-foreground">财务二审：岳明</span>
                  </CardFooter>
                </Card>
              </TabsContent>
              <TabsContent id="todo">待处理</TabsContent>
              <TabsContent id="done">已完成</TabsContent>
            </Tabs>
            <Tabs>
              <TabsList variant="line">
                <TabsTrigger id="a">基本信息</TabsTrigger>
                <TabsTrigger id="b">操作记录</TabsTrigger>
              </TabsList>
            </Tabs>
            <Progress value={62}>
              <ProgressLabel>导出进度</ProgressLabel>
              <ProgressValue />
              <ProgressTrack />
            </Progress>
            <div className="flex gap-2">
              <Skeleton className="h-8 w-24" />
              <Skeleton className="h-8 flex-1" />
            </div>
          </Section>

          <Section title="弹层" id="overlays">
            <div className="flex flex-wrap gap-2">
              <Dialog>
                <DialogTrigger variant="outline">打开对话框</DialogTrigger>
                <DialogContent>
                  <DialogHeader>
                    <DialogTitle>改派订单</DialogTitle>
                    <DialogDescription>选择新的打手并填写原因。</DialogDescription>
                  </DialogHeader>
                  <DialogBody className="flex flex-col gap-3">
                    <FormField id="d-game" label="游戏">
                      <TreeSelect id="d-game" aria-label="对话框内的游戏" options={games} searchable />
                    </FormField>
                    <FormField id="d-reason" label="原因">
                      <Textarea id="d-reason" placeholder="至少 5 个字" />
                    </FormField>
                  </DialogBody>
                  <DialogFooter>
                    <DialogClose>取消</DialogClose>
                    <Button>确认改派</Button>
                  </DialogFooter>
                </DialogContent>
              </Dialog>
              <AlertDialog>
                <AlertDialogTrigger variant="destructive">删除</AlertDialogTrigger>
                <AlertDialogContent>
                  <AlertDialogHeader>
                    <AlertDialogTitle>确认删除该服务类型？</AlertDialogTitle>
                    <AlertDialogDescription>删除后不可恢复。</AlertDialogDescription>
                  </AlertDialogHeader>
                  <AlertDialogFooter>
                    <AlertDialogCancel>取消</AlertDialogCancel>
                    <AlertDialogAction variant="destructive">删除</AlertDialogAction>
                  </AlertDialogFooter>
                </AlertDialogContent>
              </AlertDialog>
              <Sheet>
                <SheetTrigger variant="outline">打开侧栏</SheetTrigger>
                <SheetContent>
                  <SheetHeader>
                    <SheetTitle>订单详情</SheetTitle>
                    <SheetDescription>Q2026100001</SheetDescription>
                  </SheetHeader>
                  <SheetBody className="text-sm">内容</SheetBody>
                </SheetContent>
              </Sheet>
              <DropdownMenu
                aria-label="订单操作"
                placement="bottom-end"
                items={[
                  { id: 'h', type: 'label', label: '订单操作' },
                  { id: 'view', label: '查看详情' },
                  { id: 'assign', label: '改派', disabled: true },
                  { id: 's', type: 'separator' },
                  { id: 'close', label: '关闭订单', variant: 'destructive' },
                ]}
                trigger={({ controls, expanded, onKeyDown, ref, toggle }) => (
                  <Button
                    ref={ref}
                    variant="outline"
                    aria-haspopup="menu"
                    aria-controls={controls}
                    aria-expanded={expanded}
                    onKeyDown={onKeyDown}
                    onPress={toggle}
                  >
                    更多操作
                  </Button>
                )}
              />
            </div>
            <PageLoading className="min-h-16" />
          </Section>
        </div>

        <Section title="数据表" id="table">
          <div className="overflow-hidden rounded-lg border">
            <DataTable
              ariaLabel="订单"
              columns={columns}
              data={rows}
              emptyText="暂无订单"
              getRowId={(row) => row.id}
              className={tableInPage ? undefined : 'max-h-96'}
            />
            <PaginationFooter
              id="g-page"
              noun="条订单"
              total={rows.length}
              page={page}
              pageSize={pageSize}
              pageCount={Math.ceil(rows.length / pageSize)}
              requestId="req_01HZX4T0"
              onPageChange={setPage}
              onPageSizeChange={(size) => {
                setPageSize(size);
                setPage(1);
              }}
            />
          </div>
        </Section>
      </SidebarInset>
    </SidebarProvider>
  );
}
