<?xml version="1.0" encoding="UTF-8"?>
<!-- The log as UDDF 3.2.3, in the element order of that version. UDDF is SI throughout:
     pressures in pascal, temperatures in kelvin, depths in metres and times in seconds, whatever
     the units parameter says. What UDDF has no value for is left out rather than written empty. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:xt="http://www.jclark.com/xt" xmlns="http://www.streit.cc/uddf/3.2/"
                xmlns:t="urn:tolvenmark:export" extension-element-prefixes="xt"
                exclude-result-prefixes="t">
  <!-- Working lists of the sheet are in the namespace t, the output in UDDF's. -->
  <xsl:include href="commonTemplates.xsl"/>
  <xsl:include href="exportTemplates.xsl"/>
  <xsl:param name="units"/>
  <!-- Set by tests that want the same trip group ids in every run. -->
  <xsl:param name="test"/>
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="homepage" select="'https://tolvenmark.org/'"/>

  <xsl:key name="site" match="/divelog/divesites/site" use="normalize-space(@uuid)"/>
  <xsl:key name="computer" match="/divelog/settings/divecomputerid" use="@deviceid"/>
  <xsl:key name="device" match="divecomputer[@deviceid]" use="@deviceid"/>
  <xsl:key name="model-only" match="divecomputer[not(@deviceid)]" use="@model"/>
  <xsl:key name="picture" match="picture" use="concat(ancestor::dive/@number, ':', @filename, '@', @offset)"/>

  <!-- Every buddy name of the log once, sorted, each with the id the dives link to. -->
  <xsl:variable name="buddy-names">
    <xsl:for-each select="//dive/buddy">
      <xsl:call-template name="splitNames">
        <xsl:with-param name="text" select="."/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:variable>
  <xsl:variable name="buddy-list">
    <xsl:for-each select="xt:node-set($buddy-names)/t:b">
      <xsl:sort select="."/>
      <xsl:if test="not(preceding-sibling::t:b[. = current()])">
        <t:b>
          <xsl:value-of select="."/>
        </t:b>
      </xsl:if>
    </xsl:for-each>
  </xsl:variable>
  <xsl:variable name="buddies" select="xt:node-set($buddy-list)/t:b"/>

  <!-- Every gas of the log once: the cylinders' mixes and the mixes gas changes switch to. -->
  <xsl:variable name="gas-list">
    <xsl:for-each select="//dive/cylinder">
      <xsl:call-template name="gasOf">
        <xsl:with-param name="o2" select="@o2"/>
        <xsl:with-param name="he" select="@he"/>
      </xsl:call-template>
    </xsl:for-each>
    <xsl:for-each select="//dive/divecomputer/event[@name = 'gaschange']">
      <xsl:call-template name="switchGas"/>
    </xsl:for-each>
  </xsl:variable>
  <xsl:variable name="gases" select="xt:node-set($gas-list)/t:g"/>

  <xsl:template name="splitNames">
    <xsl:param name="text"/>
    <xsl:variable name="name">
      <xsl:choose>
        <xsl:when test="contains($text, ', ')">
          <xsl:value-of select="normalize-space(substring-before($text, ', '))"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="normalize-space($text)"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$name != ''">
      <t:b>
        <xsl:value-of select="$name"/>
      </t:b>
    </xsl:if>
    <xsl:if test="contains($text, ', ')">
      <xsl:call-template name="splitNames">
        <xsl:with-param name="text" select="substring-after($text, ', ')"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- A gas as g with its id: "mix" and the whole oxygen percent, and the helium percent for
       a mix with helium, so that no two gases share an id. -->
  <xsl:template name="gasOf">
    <xsl:param name="o2"/>
    <xsl:param name="he"/>
    <xsl:variable name="o2pct">
      <xsl:call-template name="o2percent">
        <xsl:with-param name="o2" select="$o2"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="hepct">
      <xsl:call-template name="hepercent">
        <xsl:with-param name="he" select="$he"/>
      </xsl:call-template>
    </xsl:variable>
    <t:g o2="{$o2pct}" he="{$hepct}">
      <xsl:choose>
        <xsl:when test="$hepct &gt; 0">
          <xsl:value-of select="concat('mix', $o2pct, '-', $hepct)"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="concat('mix', $o2pct)"/>
        </xsl:otherwise>
      </xsl:choose>
    </t:g>
  </xsl:template>

  <!-- The gas a gas change event switches to: its own mix when the log wrote one, else the
       oxygen percent of its value. -->
  <xsl:template name="switchGas">
    <xsl:choose>
      <xsl:when test="@o2">
        <xsl:call-template name="gasOf">
          <xsl:with-param name="o2" select="@o2"/>
          <xsl:with-param name="he" select="@he"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="gasOf">
          <xsl:with-param name="o2" select="number(@value) mod 65536"/>
          <xsl:with-param name="he" select="floor(number(@value) div 65536)"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The events UDDF has an alarm for, and the alarm's word; an alarm read from UDDF is an
       event of that word. -->
  <xsl:variable name="alarm-list">
    <t:alarm event="ascent">ascent</t:alarm>
    <t:alarm event="violation">deco</t:alarm>
    <t:alarm event="divetime">rbt</t:alarm>
    <t:alarm event="ceiling">error</t:alarm>
    <t:alarm event="surface">surface</t:alarm>
    <t:alarm event="unknown">error</t:alarm>
    <t:alarm event="deco">deco</t:alarm>
    <t:alarm event="rbt">rbt</t:alarm>
    <t:alarm event="error">error</t:alarm>
  </xsl:variable>
  <xsl:variable name="alarms" select="xt:node-set($alarm-list)/t:alarm"/>

  <!-- Values of the log in UDDF's units. -->
  <xsl:template name="kelvin">
    <xsl:param name="value"/>
    <xsl:variable name="c">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$value"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="format-number($c + 273.15, '0.00')"/>
  </xsl:template>

  <xsl:template name="pascal">
    <xsl:param name="value"/>
    <xsl:variable name="bar">
      <xsl:call-template name="number">
        <xsl:with-param name="value" select="$value"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="round($bar * 100000)"/>
  </xsl:template>

  <xsl:template name="seconds">
    <xsl:param name="time"/>
    <xsl:call-template name="time2sec">
      <xsl:with-param name="time" select="$time"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="diveId">
    <xsl:param name="dive"/>
    <xsl:value-of select="concat('dive', generate-id($dive))"/>
  </xsl:template>

  <!-- The id of a dive's tanks, before the tank's number counted from 1. -->
  <xsl:template name="tankId">
    <xsl:param name="dive"/>
    <xsl:call-template name="diveId">
      <xsl:with-param name="dive" select="$dive"/>
    </xsl:call-template>
    <xsl:text>-tank</xsl:text>
  </xsl:template>

  <!-- The tanks of a dive: its cylinders, and as many more as the highest cylinder its
       computers' pressures belong to (a transmitter whose cylinder the dive does not list),
       numbered by the rules of the template timed. -->
  <xsl:template name="tankCount">
    <xsl:param name="dive"/>
    <xsl:variable name="samples" select="$dive/sample | $dive/divecomputer/sample"/>
    <xsl:variable name="oxygen" select="$dive/cylinder[@use = 'oxygen'][last()]"/>
    <xsl:variable name="numbers">
      <t:n>
        <xsl:value-of select="count($dive/cylinder)"/>
      </t:n>
      <xsl:for-each select="$samples/@sensor">
        <t:n>
          <xsl:value-of select="number(.) + 1"/>
        </t:n>
      </xsl:for-each>
      <xsl:for-each select="$samples/@pressure0 | $samples/@pressure1 | $samples/@pressure2 | $samples/@pressure3 | $samples/@pressure4">
        <t:n>
          <xsl:value-of select="number(substring(name(), 9)) + 1"/>
        </t:n>
      </xsl:for-each>
      <xsl:if test="$samples[@pressure and not(@sensor)][not(preceding-sibling::sample[@sensor])]">
        <t:n>
          <xsl:value-of select="1 + number(count($oxygen/preceding-sibling::cylinder) = 0 and boolean($oxygen))"/>
        </t:n>
      </xsl:if>
      <xsl:if test="$samples/@o2pressure">
        <t:n>
          <xsl:choose>
            <xsl:when test="$oxygen">
              <xsl:value-of select="count($oxygen/preceding-sibling::cylinder) + 1"/>
            </xsl:when>
            <xsl:otherwise>2</xsl:otherwise>
          </xsl:choose>
        </t:n>
      </xsl:if>
    </xsl:variable>
    <xsl:for-each select="xt:node-set($numbers)/t:n">
      <xsl:sort select="." data-type="number" order="descending"/>
      <xsl:if test="position() = 1">
        <xsl:value-of select="."/>
      </xsl:if>
    </xsl:for-each>
  </xsl:template>

  <!-- k for each number from 1 to count. -->
  <xsl:template name="tankList">
    <xsl:param name="count"/>
    <xsl:param name="i" select="1"/>
    <xsl:if test="$i &lt;= $count">
      <t:k i="{$i}"/>
      <xsl:call-template name="tankList">
        <xsl:with-param name="count" select="$count"/>
        <xsl:with-param name="i" select="$i + 1"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Ids are XML names, which may not begin with a digit as device ids and dive numbers do.
       The import takes "dc" and eight hex digits back as the device id; a computer without a
       device id (a dive entered by hand, say) is "dc-" and an id for its model. -->
  <xsl:template name="computerId">
    <xsl:param name="dc"/>
    <xsl:choose>
      <xsl:when test="$dc/@deviceid">
        <xsl:value-of select="concat('dc', $dc/@deviceid)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="concat('dc-', generate-id(key('model-only', $dc/@model)[1]))"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A picture once per dive, file and offset. -->
  <xsl:template name="imageId">
    <xsl:param name="picture"/>
    <xsl:variable name="first" select="key('picture', concat($picture/ancestor::dive/@number, ':', $picture/@filename, '@', $picture/@offset))[1]"/>
    <xsl:value-of select="concat('image', generate-id($first))"/>
  </xsl:template>

  <xsl:template match="/">
    <uddf version="3.2.3">
      <generator>
        <name>Tolvenmark Divelog</name>
        <manufacturer id="tolvenmark">
          <name>Tolvenmark Team</name>
          <contact>
            <homepage>
              <xsl:value-of select="$homepage"/>
            </homepage>
          </contact>
        </manufacturer>
        <version>
          <xsl:value-of select="/divelog/@version"/>
        </version>
        <xsl:if test="/divelog/generator/@date">
          <datetime>
            <xsl:value-of select="/divelog/generator/@date"/>
          </datetime>
        </xsl:if>
      </generator>

      <xsl:variable name="pictures" select="//dive/picture"/>
      <xsl:if test="$pictures">
        <mediadata>
          <xsl:for-each select="$pictures">
            <xsl:variable name="id">
              <xsl:call-template name="imageId">
                <xsl:with-param name="picture" select="."/>
              </xsl:call-template>
            </xsl:variable>
            <xsl:if test="$id = concat('image', generate-id())">
              <image id="{$id}">
                <objectname>
                  <xsl:value-of select="@filename"/>
                </objectname>
              </image>
            </xsl:if>
          </xsl:for-each>
        </mediadata>
      </xsl:if>

      <diver>
        <owner id="owner">
          <!-- UDDF asks for the owner's name; the log does not hold it, so it is left empty. -->
          <personal>
            <firstname/>
            <lastname/>
          </personal>
          <xsl:variable name="devices" select="//dive/divecomputer[@deviceid][generate-id() = generate-id(key('device', @deviceid)[1])]"/>
          <xsl:variable name="models" select="//dive/divecomputer[not(@deviceid)][normalize-space(@model) != ''][generate-id() = generate-id(key('model-only', @model)[1])]"/>
          <xsl:variable name="tank-dives" select="//dive[cylinder or .//sample[@pressure or @o2pressure or @pressure0 or @pressure1 or @pressure2 or @pressure3 or @pressure4]]"/>
          <xsl:if test="$devices or $models or $tank-dives">
            <equipment>
              <xsl:for-each select="$devices | $models">
                <xsl:sort select="number(not(@deviceid))"/>
                <xsl:variable name="known" select="key('computer', @deviceid)[1]"/>
                <xsl:variable name="name">
                  <xsl:choose>
                    <xsl:when test="normalize-space($known/@nickname) != ''">
                      <xsl:value-of select="$known/@nickname"/>
                    </xsl:when>
                    <xsl:when test="normalize-space(@model) != ''">
                      <xsl:value-of select="@model"/>
                    </xsl:when>
                    <!-- UDDF asks for a name: what the profile shows for such a computer. -->
                    <xsl:otherwise>Unknown dive computer</xsl:otherwise>
                  </xsl:choose>
                </xsl:variable>
                <divecomputer>
                  <xsl:attribute name="id">
                    <xsl:call-template name="computerId">
                      <xsl:with-param name="dc" select="."/>
                    </xsl:call-template>
                  </xsl:attribute>
                  <name>
                    <xsl:value-of select="$name"/>
                  </name>
                  <xsl:if test="normalize-space(@model) != ''">
                    <model>
                      <xsl:value-of select="@model"/>
                    </model>
                  </xsl:if>
                </divecomputer>
              </xsl:for-each>
              <!-- The tanks of each dive, which its tank data and tank pressures refer to. -->
              <xsl:for-each select="$tank-dives">
                <xsl:variable name="dive" select="."/>
                <xsl:variable name="tank-id">
                  <xsl:call-template name="tankId">
                    <xsl:with-param name="dive" select="."/>
                  </xsl:call-template>
                </xsl:variable>
                <xsl:variable name="count">
                  <xsl:call-template name="tankCount">
                    <xsl:with-param name="dive" select="."/>
                  </xsl:call-template>
                </xsl:variable>
                <xsl:variable name="list">
                  <xsl:call-template name="tankList">
                    <xsl:with-param name="count" select="$count"/>
                  </xsl:call-template>
                </xsl:variable>
                <xsl:for-each select="xt:node-set($list)/t:k">
                  <xsl:variable name="index" select="number(@i)"/>
                  <xsl:variable name="description" select="normalize-space($dive/cylinder[$index]/@description)"/>
                  <tank id="{concat($tank-id, $index)}">
                    <!-- UDDF asks for a name: the cylinder's description, else its place in
                         its dive. -->
                    <name>
                      <xsl:choose>
                        <xsl:when test="$description != ''">
                          <xsl:value-of select="$description"/>
                        </xsl:when>
                        <xsl:otherwise>
                          <xsl:value-of select="concat('Cylinder ', $index, ' of the dive of ', $dive/@date, ' ', $dive/@time)"/>
                        </xsl:otherwise>
                      </xsl:choose>
                    </name>
                  </tank>
                </xsl:for-each>
              </xsl:for-each>
            </equipment>
          </xsl:if>
        </owner>
        <xsl:for-each select="$buddies">
          <buddy id="buddy{position()}">
            <!-- UDDF asks for a first and a last name: a name of one word is the last name,
                 with the first name left empty. -->
            <personal>
              <xsl:choose>
                <xsl:when test="contains(., ' ')">
                  <firstname>
                    <xsl:value-of select="substring-before(., ' ')"/>
                  </firstname>
                  <lastname>
                    <xsl:value-of select="substring-after(., ' ')"/>
                  </lastname>
                </xsl:when>
                <xsl:otherwise>
                  <firstname/>
                  <lastname>
                    <xsl:value-of select="."/>
                  </lastname>
                </xsl:otherwise>
              </xsl:choose>
            </personal>
          </buddy>
        </xsl:for-each>
      </diver>

      <divesite>
        <divebase id="allbase">
          <name>Tolvenmark Divebase</name>
        </divebase>
        <xsl:for-each select="/divelog/divesites/site">
          <!-- The location is the whole name too, which the import does not join to it again. -->
          <site id="{concat('site', normalize-space(@uuid))}">
            <xsl:if test="normalize-space(@name) != ''">
              <name>
                <xsl:value-of select="@name"/>
              </name>
            </xsl:if>
            <xsl:if test="normalize-space(@name) != '' or @gps">
              <geography>
                <xsl:if test="normalize-space(@name) != ''">
                  <location>
                    <xsl:value-of select="@name"/>
                  </location>
                </xsl:if>
                <xsl:if test="@gps">
                  <latitude>
                    <xsl:value-of select="substring-before(normalize-space(@gps), ' ')"/>
                  </latitude>
                  <longitude>
                    <xsl:value-of select="substring-after(normalize-space(@gps), ' ')"/>
                  </longitude>
                </xsl:if>
              </geography>
            </xsl:if>
            <xsl:if test="normalize-space(notes) != ''">
              <notes>
                <para>
                  <xsl:value-of select="notes"/>
                </para>
              </notes>
            </xsl:if>
          </site>
        </xsl:for-each>
      </divesite>

      <xsl:if test="$gases">
        <gasdefinitions>
          <xsl:for-each select="$gases">
            <xsl:if test="not(preceding-sibling::t:g[. = current()])">
              <mix id="{.}">
                <name>
                  <xsl:value-of select="concat(@o2, '/', @he)"/>
                </name>
                <o2>
                  <xsl:value-of select="format-number(@o2 div 100, '0.00')"/>
                </o2>
                <he>
                  <xsl:value-of select="format-number(@he div 100, '0.00')"/>
                </he>
              </mix>
            </xsl:if>
          </xsl:for-each>
        </gasdefinitions>
      </xsl:if>

      <!-- UDDF has no empty profile data: a log without dives leaves it out. -->
      <xsl:if test="/divelog/dives/trip/dive | /divelog/dives/dive">
      <profiledata>
        <xsl:for-each select="/divelog/dives/trip[dive]">
          <repetitiongroup>
            <xsl:attribute name="id">
              <xsl:choose>
                <xsl:when test="string($test) != ''">testid1</xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="concat('group', generate-id())"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
            <xsl:apply-templates select="dive"/>
          </repetitiongroup>
        </xsl:for-each>
        <xsl:for-each select="/divelog/dives/dive">
          <repetitiongroup id="{concat('group', generate-id())}">
            <xsl:apply-templates select="."/>
          </repetitiongroup>
        </xsl:for-each>
      </profiledata>
      </xsl:if>

      <xsl:if test="/divelog/dives/trip">
        <divetrip>
          <xsl:for-each select="/divelog/dives/trip">
            <xsl:variable name="name" select="concat(@location, '&#160;', @date)"/>
            <trip id="{concat('trip', generate-id())}">
              <name>
                <xsl:value-of select="$name"/>
              </name>
              <trippart>
                <name>
                  <xsl:value-of select="$name"/>
                </name>
                <relateddives>
                  <xsl:for-each select="dive">
                    <link>
                      <xsl:attribute name="ref">
                        <xsl:call-template name="diveId">
                          <xsl:with-param name="dive" select="."/>
                        </xsl:call-template>
                      </xsl:attribute>
                    </link>
                  </xsl:for-each>
                </relateddives>
                <xsl:if test="notes">
                  <notes>
                    <para>
                      <xsl:value-of select="notes"/>
                    </para>
                  </notes>
                </xsl:if>
              </trippart>
            </trip>
          </xsl:for-each>
        </divetrip>
      </xsl:if>
    </uddf>
  </xsl:template>

  <!-- A dive with one dive computer is one UDDF dive. Each further computer of a dive follows
       it as a dive of its own, its id the first's with "-computer" and its number, holding that
       computer's profile: UDDF gives a dive one profile, and the import joins them again. -->
  <xsl:template match="dive">
    <xsl:variable name="id">
      <xsl:call-template name="diveId">
        <xsl:with-param name="dive" select="."/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="uddfDive">
      <xsl:with-param name="id" select="$id"/>
      <xsl:with-param name="dc" select="divecomputer[1]"/>
    </xsl:call-template>
    <xsl:for-each select="divecomputer[position() &gt; 1]">
      <xsl:call-template name="uddfDive">
        <xsl:with-param name="id" select="concat($id, '-computer', position() + 1)"/>
        <xsl:with-param name="dc" select="."/>
        <xsl:with-param name="first" select="false()"/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="uddfDive">
    <xsl:param name="id"/>
    <!-- The computer whose profile this dive holds, and whether it is the dive's first. -->
    <xsl:param name="dc"/>
    <xsl:param name="first" select="true()"/>
    <xsl:variable name="dive" select="$dc/parent::dive"/>
    <xsl:variable name="samples" select="$dc/sample | $dive[$first]/sample"/>
    <!-- The dive's tanks, which the samples of each of its computers refer to. -->
    <xsl:variable name="tank-id">
      <xsl:call-template name="tankId">
        <xsl:with-param name="dive" select="$dive"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="tank-count">
      <xsl:call-template name="tankCount">
        <xsl:with-param name="dive" select="$dive"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- Events that UDDF has no word for would give a waypoint of nothing but a depth. -->
    <xsl:variable name="events" select="$dc/event[@name = 'heading' or @name = 'gaschange' or @name = $alarms/@event]"/>
    <xsl:variable name="timed">
      <xsl:call-template name="timed">
        <xsl:with-param name="samples" select="$samples"/>
        <xsl:with-param name="events" select="$events"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="points" select="xt:node-set($timed)/t:s"/>
    <dive id="{$id}">
      <informationbeforedive>
        <xsl:if test="$first">
          <xsl:variable name="names">
            <xsl:call-template name="splitNames">
              <xsl:with-param name="text" select="$dive/buddy"/>
            </xsl:call-template>
          </xsl:variable>
          <xsl:for-each select="xt:node-set($names)/t:b">
            <xsl:variable name="name" select="string(.)"/>
            <xsl:for-each select="$buddies">
              <xsl:if test=". = $name">
                <link ref="buddy{position()}"/>
              </xsl:if>
            </xsl:for-each>
          </xsl:for-each>
        </xsl:if>
        <xsl:for-each select="$dive">
          <xsl:if test="key('site', normalize-space(@divesiteid))">
            <link ref="{concat('site', normalize-space(@divesiteid))}"/>
          </xsl:if>
        </xsl:for-each>
        <xsl:if test="$first and $dive/@number">
          <divenumber>
            <xsl:value-of select="$dive/@number"/>
          </divenumber>
        </xsl:if>
        <datetime>
          <xsl:choose>
            <xsl:when test="$dc/@date">
              <xsl:value-of select="$dc/@date"/>
              <xsl:text>T</xsl:text>
              <xsl:value-of select="$dc/@time"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$dive/@date"/>
              <xsl:text>T</xsl:text>
              <xsl:choose>
                <xsl:when test="$dive/@time">
                  <xsl:value-of select="$dive/@time"/>
                </xsl:when>
                <xsl:otherwise>00:00:00</xsl:otherwise>
              </xsl:choose>
            </xsl:otherwise>
          </xsl:choose>
        </datetime>
        <!-- One air temperature: the dive's own where it differs from its computer's. -->
        <xsl:variable name="air" select="($dive[$first]/divetemperature/@air | $dc/temperature/@air)[1]"/>
        <xsl:if test="$air">
          <airtemperature>
            <xsl:call-template name="kelvin">
              <xsl:with-param name="value" select="$air"/>
            </xsl:call-template>
          </airtemperature>
        </xsl:if>
        <xsl:variable name="linked" select="$dc/@deviceid or normalize-space($dc/@model) != ''"/>
        <xsl:if test="($first and $dive/weightsystem) or $linked">
          <equipmentused>
            <xsl:if test="$first and $dive/weightsystem">
              <leadquantity>
                <xsl:call-template name="sum">
                  <xsl:with-param name="values" select="$dive/weightsystem/@weight"/>
                </xsl:call-template>
              </leadquantity>
            </xsl:if>
            <xsl:if test="$linked">
              <link>
                <xsl:attribute name="ref">
                  <xsl:call-template name="computerId">
                    <xsl:with-param name="dc" select="$dc"/>
                  </xsl:call-template>
                </xsl:attribute>
              </link>
            </xsl:if>
          </equipmentused>
        </xsl:if>
        <xsl:if test="$dive/parent::trip">
          <tripmembership ref="{concat('trip', generate-id($dive/parent::trip))}"/>
        </xsl:if>
      </informationbeforedive>

      <xsl:if test="$first">
        <xsl:variable name="list">
          <xsl:call-template name="tankList">
            <xsl:with-param name="count" select="$tank-count"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:for-each select="xt:node-set($list)/t:k">
          <xsl:variable name="index" select="number(@i)"/>
          <xsl:variable name="cylinder" select="$dive/cylinder[$index]"/>
          <!-- The log leaves out a cylinder's pressure where it is the profile's, each end on
               its own: the first and last of the tank's readings below the surface, which the
               log keeps as the fix-up found them. -->
          <xsl:variable name="pressures" select="$points[number(@d) &gt;= 0.75]/t:r[number(@tank) = $index]/@bar"/>
          <xsl:variable name="begin" select="$cylinder/@start | $pressures[not($cylinder/@start)][1]"/>
          <xsl:variable name="end" select="$cylinder/@end | $pressures[not($cylinder/@end)][last()]"/>
          <tankdata>
            <link ref="{concat($tank-id, $index)}"/>
            <!-- A tank known only by its transmitter has no gas of its own. -->
            <xsl:for-each select="$cylinder">
              <xsl:variable name="gas">
                <xsl:call-template name="gasOf">
                  <xsl:with-param name="o2" select="@o2"/>
                  <xsl:with-param name="he" select="@he"/>
                </xsl:call-template>
              </xsl:variable>
              <link ref="{$gas}"/>
              <xsl:if test="@size">
                <tankvolume>
                  <xsl:call-template name="number">
                    <xsl:with-param name="value" select="@size"/>
                  </xsl:call-template>
                </tankvolume>
              </xsl:if>
            </xsl:for-each>
            <!-- UDDF asks for a begin: one the log does not know is 0, which the import reads
                 as none. -->
            <tankpressurebegin>
              <xsl:choose>
                <xsl:when test="$begin">
                  <xsl:call-template name="pascal">
                    <xsl:with-param name="value" select="$begin"/>
                  </xsl:call-template>
                </xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </tankpressurebegin>
            <xsl:if test="$end">
              <tankpressureend>
                <xsl:call-template name="pascal">
                  <xsl:with-param name="value" select="$end"/>
                </xsl:call-template>
              </tankpressureend>
            </xsl:if>
          </tankdata>
        </xsl:for-each>
      </xsl:if>

      <xsl:if test="$samples or $events">
        <samples>
          <xsl:call-template name="waypoints">
            <xsl:with-param name="samples" select="$samples"/>
            <xsl:with-param name="events" select="$events"/>
            <xsl:with-param name="timed" select="xt:node-set($timed)"/>
            <xsl:with-param name="tank-id" select="$tank-id"/>
            <xsl:with-param name="tanks" select="number($tank-count)"/>
          </xsl:call-template>
        </samples>
      </xsl:if>

      <informationafterdive>
        <xsl:variable name="depth" select="$dc/depth | $dive[$first][not($dc/depth)]/*/depth"/>
        <!-- UDDF asks for a greatest depth: a dive without one has 0, which the import reads as
             none. -->
        <greatestdepth>
          <xsl:choose>
            <xsl:when test="$depth[1]/@max">
              <xsl:call-template name="number">
                <xsl:with-param name="value" select="$depth[1]/@max"/>
              </xsl:call-template>
            </xsl:when>
            <xsl:otherwise>0</xsl:otherwise>
          </xsl:choose>
        </greatestdepth>
        <xsl:if test="$depth[1]/@mean">
          <averagedepth>
            <xsl:call-template name="number">
              <xsl:with-param name="value" select="$depth[1]/@mean"/>
            </xsl:call-template>
          </averagedepth>
        </xsl:if>
        <xsl:variable name="duration" select="($dc[not($first)]/@duration | $dive/@duration)[last()]"/>
        <!-- UDDF asks for a duration: a dive without one (of duration 0) has 0. -->
        <diveduration>
          <xsl:choose>
            <xsl:when test="$duration">
              <xsl:call-template name="seconds">
                <xsl:with-param name="time" select="$duration"/>
              </xsl:call-template>
            </xsl:when>
            <xsl:otherwise>0</xsl:otherwise>
          </xsl:choose>
        </diveduration>
        <xsl:variable name="water" select="($dive[$first]/temperature/@water | $dive[$first]/divetemperature/@water | $dc/temperature/@water)[1]"/>
        <xsl:if test="$water">
          <lowesttemperature>
            <xsl:call-template name="kelvin">
              <xsl:with-param name="value" select="$water"/>
            </xsl:call-template>
          </lowesttemperature>
        </xsl:if>
        <xsl:if test="$first">
          <xsl:for-each select="$dive">
            <xsl:if test="notes or picture">
              <notes>
                <xsl:if test="notes">
                  <para>
                    <xsl:value-of select="notes"/>
                  </para>
                </xsl:if>
                <xsl:for-each select="picture">
                  <link>
                    <xsl:attribute name="ref">
                      <xsl:call-template name="imageId">
                        <xsl:with-param name="picture" select="."/>
                      </xsl:call-template>
                    </xsl:attribute>
                  </link>
                </xsl:for-each>
              </notes>
            </xsl:if>
            <rating>
              <ratingvalue>
                <xsl:choose>
                  <xsl:when test="number(@rating) &gt; 0">
                    <xsl:value-of select="number(@rating) * 2"/>
                  </xsl:when>
                  <xsl:otherwise>1</xsl:otherwise>
                </xsl:choose>
              </ratingvalue>
            </rating>
            <xsl:if test="@visibility &gt;= 1 and @visibility &lt;= 5">
              <visibility>
                <xsl:choose>
                  <xsl:when test="@visibility = 1">1</xsl:when>
                  <xsl:when test="@visibility = 2">3</xsl:when>
                  <xsl:when test="@visibility = 3">5</xsl:when>
                  <xsl:when test="@visibility = 4">10</xsl:when>
                  <xsl:when test="@visibility = 5">15</xsl:when>
                </xsl:choose>
              </visibility>
            </xsl:if>
          </xsl:for-each>
        </xsl:if>
      </informationafterdive>
    </dive>
  </xsl:template>

  <!-- The alarm UDDF knows for an event of the log, or nothing. -->
  <xsl:template name="alarm">
    <xsl:param name="event"/>
    <xsl:for-each select="$alarms[@event = $event/@name]">
      <alarm>
        <xsl:value-of select="."/>
      </alarm>
    </xsl:for-each>
  </xsl:template>

  <!-- What events add to a waypoint: alarms first, then after the depth and time a heading
       and a gas switch. -->
  <xsl:template name="eventAlarms">
    <xsl:param name="events"/>
    <xsl:for-each select="$events">
      <xsl:call-template name="alarm">
        <xsl:with-param name="event" select="."/>
      </xsl:call-template>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="eventValues">
    <xsl:param name="events"/>
    <xsl:for-each select="$events[@name = 'heading']">
      <heading>
        <xsl:value-of select="number(@value)"/>
      </heading>
    </xsl:for-each>
    <xsl:for-each select="$events[@name = 'gaschange']">
      <xsl:variable name="gas">
        <xsl:call-template name="switchGas"/>
      </xsl:variable>
      <switchmix ref="{$gas}"/>
    </xsl:for-each>
  </xsl:template>

  <!-- The samples as s, with their time, depth and position and an r for each tank pressure
       they carry (its tank counted from 1, as the dive's cylinders are), and the events as e,
       with time and position. -->
  <xsl:template name="timed">
    <xsl:param name="samples"/>
    <xsl:param name="events"/>
    <!-- A pressure without a number is the sensor's of the last sample that named one, at
         first the cylinder after the oxygen cylinder when that is the first, else the first;
         an oxygen pressure is the oxygen cylinder's (else the second), as the log is read. -->
    <xsl:variable name="oxygen" select="$samples[1]/ancestor::dive/cylinder[@use = 'oxygen'][last()]"/>
    <xsl:variable name="oxygen-tank">
      <xsl:choose>
        <xsl:when test="$oxygen">
          <xsl:value-of select="count($oxygen/preceding-sibling::cylinder) + 1"/>
        </xsl:when>
        <xsl:otherwise>2</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="first-sensor-tank" select="1 + number($oxygen-tank = 1)"/>
    <xsl:variable name="sensor-list">
      <xsl:if test="$samples/@sensor">
        <xsl:for-each select="$samples">
          <xsl:if test="@sensor">
            <t:c i="{position()}" tank="{number(@sensor) + 1}"/>
          </xsl:if>
        </xsl:for-each>
      </xsl:if>
    </xsl:variable>
    <xsl:variable name="sensors" select="xt:node-set($sensor-list)/t:c"/>
    <xsl:for-each select="$samples">
      <xsl:variable name="t">
        <xsl:call-template name="seconds">
          <xsl:with-param name="time" select="@time"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="d">
        <xsl:call-template name="number">
          <xsl:with-param name="value" select="@depth"/>
        </xsl:call-template>
      </xsl:variable>
      <xsl:variable name="i" select="position()"/>
      <t:s t="{$t}" d="{$d}" i="{$i}">
        <xsl:if test="@pressure">
          <xsl:variable name="sensor" select="$sensors[number(@i) &lt;= $i][last()]"/>
          <t:r bar="{@pressure}">
            <xsl:attribute name="tank">
              <xsl:choose>
                <xsl:when test="$sensor">
                  <xsl:value-of select="$sensor/@tank"/>
                </xsl:when>
                <xsl:otherwise>
                  <xsl:value-of select="$first-sensor-tank"/>
                </xsl:otherwise>
              </xsl:choose>
            </xsl:attribute>
          </t:r>
        </xsl:if>
        <xsl:if test="@o2pressure">
          <t:r bar="{@o2pressure}" tank="{$oxygen-tank}"/>
        </xsl:if>
        <xsl:for-each select="@pressure0 | @pressure1 | @pressure2 | @pressure3 | @pressure4">
          <t:r bar="{.}" tank="{number(substring(name(), 9)) + 1}"/>
        </xsl:for-each>
      </t:s>
    </xsl:for-each>
    <xsl:for-each select="$events">
      <xsl:variable name="t">
        <xsl:call-template name="seconds">
          <xsl:with-param name="time" select="@time"/>
        </xsl:call-template>
      </xsl:variable>
      <t:e t="{$t}" i="{position()}"/>
    </xsl:for-each>
  </xsl:template>

  <!-- Samples and events in order of time. An event at the time of a sample joins that
       sample's waypoint (the first, when samples share the time); the events of any other
       second become one waypoint of their own, its depth interpolated between the samples
       around it, and marked with the processing instruction "tolvenmark event" so that our
       import does not take it for a sample (other readers pass over it). Each tank pressure
       refers to its tank in the owner's equipment. -->
  <xsl:template name="waypoints">
    <xsl:param name="samples"/>
    <xsl:param name="events"/>
    <xsl:param name="timed"/>
    <xsl:param name="tank-id"/>
    <xsl:param name="tanks"/>
    <xsl:variable name="points" select="$timed/t:s"/>
    <xsl:variable name="marks" select="$timed/t:e"/>
    <!-- One waypoint a second: the events of a second without a sample all go on the first. -->
    <xsl:for-each select="$points | $marks[not(@t = $points/@t)][not(@t = preceding-sibling::t:e/@t)]">
      <xsl:sort select="@t" data-type="number"/>
      <xsl:variable name="t" select="number(@t)"/>
      <!-- The events of a time go on its first waypoint only: two samples of one time would
           otherwise each carry them, and every round trip would double them. -->
      <xsl:variable name="here" select="$marks[number(@t) = $t][not(current()/preceding-sibling::t:s[number(@t) = $t])]"/>
      <xsl:variable name="here-events" select="$events[position() = $here/@i]"/>
      <waypoint>
        <xsl:call-template name="eventAlarms">
          <xsl:with-param name="events" select="$here-events"/>
        </xsl:call-template>
        <xsl:choose>
          <xsl:when test="self::t:s">
            <xsl:variable name="sample" select="$samples[number(current()/@i)]"/>
            <depth>
              <xsl:value-of select="round(@d * 100) div 100"/>
            </depth>
            <divetime>
              <xsl:value-of select="$t"/>
            </divetime>
            <xsl:call-template name="eventValues">
              <xsl:with-param name="events" select="$here-events"/>
            </xsl:call-template>
            <xsl:for-each select="t:r[number(@tank) &lt;= $tanks]">
              <tankpressure ref="{concat($tank-id, @tank)}">
                <xsl:call-template name="pascal">
                  <xsl:with-param name="value" select="@bar"/>
                </xsl:call-template>
              </tankpressure>
            </xsl:for-each>
            <xsl:if test="$sample/@temp">
              <temperature>
                <xsl:call-template name="kelvin">
                  <xsl:with-param name="value" select="$sample/@temp"/>
                </xsl:call-template>
              </temperature>
            </xsl:if>
          </xsl:when>
          <xsl:otherwise>
            <xsl:processing-instruction name="tolvenmark">event</xsl:processing-instruction>
            <xsl:variable name="before" select="$points[number(@t) &lt; $t]"/>
            <xsl:variable name="after" select="$points[number(@t) &gt; $t]"/>
            <xsl:variable name="prev" select="$before[not(number(@t) &lt; number($before/@t))][last()]"/>
            <xsl:variable name="next" select="$after[not(number(@t) &gt; number($after/@t))][1]"/>
            <depth>
              <xsl:choose>
                <xsl:when test="$prev and $next">
                  <xsl:value-of select="format-number($prev/@d + ($next/@d - $prev/@d) * ($t - $prev/@t) div ($next/@t - $prev/@t), '#.##')"/>
                </xsl:when>
                <xsl:when test="$prev">
                  <xsl:value-of select="format-number($prev/@d, '#.##')"/>
                </xsl:when>
                <xsl:when test="$next">
                  <xsl:value-of select="format-number($next/@d, '#.##')"/>
                </xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </depth>
            <divetime>
              <xsl:value-of select="$t"/>
            </divetime>
            <xsl:call-template name="eventValues">
              <xsl:with-param name="events" select="$here-events"/>
            </xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
      </waypoint>
    </xsl:for-each>
  </xsl:template>

</xsl:stylesheet>
